// The desktop's history app. Its back end is velmora-app-host, which the engine starts for
// it: the page reads and deletes the browser's history through that host.
export default function main() {
  document.title = 'History';
  const heading = document.createElement('h1');
  heading.textContent = 'History';
  document.body.append(heading);
}
