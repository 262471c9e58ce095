// A server-list page in the layout of the public one, for zarn-fake-serverlist --page:
// per row an address link, a name link (none when name is undefined), the map and players.
export function serverListPage(rows) {
  const cells = rows.map(({ addr, name, map = "", players = "" }) => {
    const nameCell = name === undefined ? "" : `<a href="/server/${addr}">${name}</a>`;
    return `<tr class="server">
  <td class="addr"><a href="quake2://${addr}">${addr}</a></td>
  <td class="name">${nameCell}</td>
  <td class="map">${map}</td>
  <td class="players">${players}</td>
</tr>`;
  });
  return `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><table>
<tr><th>Address</th><th>Name</th><th>Map</th><th>Players</th></tr>
${cells.join("\n")}
</table></body></html>\n`;
}
