// The desk while the user's shell builds: shows the launcher's progress.json, which sits
// beside this module, and plays a short ending once the shell is built, then marks it played
// by creating the file the document names in "ended".

const words = {
  starting: 'Starting',
  resolving: 'Reading what the shell imports',
  installing: 'Installing',
  bundling: 'Bundling',
  built: 'Ready',
  failed: 'The shell did not build',
};

const line = document.createElement('p');
line.style.cssText = 'font: 20px sans-serif; color: #ddd; text-align: center; margin-top: 40vh';
document.body.style.cssText = 'background: #181818; margin: 0; transition: opacity 400ms';
document.body.append(line);

let ending = null;

async function look() {
  const answer = await fetch(new URL('progress.json', import.meta.url), { cache: 'no-store' }).catch(() => null);
  const progress = answer && answer.ok ? await answer.json().catch(() => null) : null;
  if (progress) {
    const packages = progress.state === 'installing' ? ' ' + progress.packages.join(', ') : '';
    const why = progress.state === 'failed' ? ': ' + progress.why : '';
    line.textContent = (words[progress.state] ?? progress.state) + packages + why;
    if (progress.state === 'built' && ending === null) {
      ending = progress.ended;
      document.body.style.opacity = '0';
      setTimeout(() => globalThis.velmora?.files?.write(ending, ''), 400);
    }
  }
  if (ending === null) setTimeout(look, 200);
}

look();
