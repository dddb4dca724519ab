// The desktop's settings app. Its back end is velmora-app-host, which the engine starts for
// it: the page reads and saves the desktop's settings files through that host.
export default function main() {
  document.title = 'Settings';
  const heading = document.createElement('h1');
  heading.textContent = 'Settings';
  document.body.append(heading);
}
