// A small shell: a bar along the top of the desk with a clock, over a plain background.
// The compositor places app windows on the page below it.

document.body.style.cssText = 'margin: 0; background: linear-gradient(#2b3a4a, #101820); height: 100vh';

const bar = document.createElement('header');
bar.style.cssText =
  'display: flex; justify-content: space-between; padding: 4px 12px; font: 14px sans-serif; ' +
  'color: #eee; background: rgba(0, 0, 0, 0.4)';
const name = document.createElement('span');
name.textContent = 'velmora';
const clock = document.createElement('span');
bar.append(name, clock);
document.body.append(bar);

function tick() {
  clock.textContent = new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}
tick();
setInterval(tick, 10_000);
