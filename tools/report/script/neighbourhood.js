// The chosen bundle in the middle, its dependencies to the right and its users to the left,
// two steps each way, a dozen bundles per column at most. A Required cycle is drawn red.
function neighbourhood(centre) {
    var PER_COLUMN = 12, WIDTH = 190, HEIGHT = 22, GAP = 6, SPACE = 36;
    var columns = [[], [], [{ index: centre }], [], []];
    var placed = new Map();
    placed.set(centre, 2);
    var more = [0, 0, 0, 0, 0];
    function growColumn(from, to, step) {
        columns[from].forEach(function (node) {
            if (node.index < 0)
                return;
            var next = [];
            if (step > 0) {
                var links = bundles[node.index][DEPS];
                var invalid = data.states[bundles[node.index][STATE]] === 'Invalid';
                for (var k = 0; k < links.length; k += 4) {
                    if (links[k + 3] >= 0 && links[k + 3] < count) {
                        next.push(links[k + 3]);
                    } else if (from === 2 && !invalid) {
                        next.push(-1 - k); // the pattern that found no bundle
                        break;
                    }
                }
            } else {
                for (var u = userStart[node.index]; u < userStart[node.index + 1]; ++u)
                    next.push(users[u]);
            }
            next.forEach(function (index) {
                if (index >= 0 && placed.has(index))
                    return;
                if (columns[to].length >= PER_COLUMN) {
                    ++more[to];
                    return;
                }
                if (index >= 0)
                    placed.set(index, to);
                columns[to].push({ index: index });
            });
        });
    }
    growColumn(2, 3, 1);
    growColumn(3, 4, 1);
    growColumn(2, 1, -1);
    growColumn(1, 0, -1);

    var rows = 1;
    columns.forEach(function (column, c) { rows = Math.max(rows, column.length + (more[c] ? 1 : 0)); });
    var used = columns.map(function (column, c) { return column.length > 0 || c === 2; });
    var firstColumn = used.indexOf(true), lastColumn = used.lastIndexOf(true);
    var width = (lastColumn - firstColumn + 1) * (WIDTH + SPACE) - SPACE + 2;
    var height = rows * (HEIGHT + GAP) + 2;
    var svg = document.createElementNS(SVGNS, 'svg');
    svg.setAttribute('class', 'hood');
    svg.setAttribute('width', width);
    svg.setAttribute('height', height);
    svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
    function where(c, r, n) {
        var top = (height - n * (HEIGHT + GAP)) / 2;
        return { x: 1 + (c - firstColumn) * (WIDTH + SPACE), y: top + r * (HEIGHT + GAP) + GAP / 2 };
    }
    var spot = new Map();
    columns.forEach(function (column, c) {
        var n = column.length + (more[c] ? 1 : 0);
        column.forEach(function (node, r) { node.at = where(c, r, n); if (node.index >= 0) spot.set(node.index, node.at); });
    });
    function svgElement(tag, attributes) {
        var node = document.createElementNS(SVGNS, tag);
        for (var name in attributes)
            node.setAttribute(name, attributes[name]);
        return node;
    }
    // Links first, so that the boxes cover their ends; a Required link between two bundles
    // of the cycle is the cycle.
    spot.forEach(function (from, index) {
        var links = bundles[index][DEPS];
        for (var k = 0; k < links.length; k += 4) {
            var to = spot.get(links[k + 3]);
            if (!to || placed.get(links[k + 3]) <= placed.get(index))
                continue;
            var cyclic = !links[k + 2] && inCycle(index) && inCycle(links[k + 3]);
            var line = svgElement('line', { x1: from.x + WIDTH, y1: from.y + HEIGHT / 2, x2: to.x, y2: to.y + HEIGHT / 2,
                                             stroke: cyclic ? '#b00020' : '#777', 'stroke-width': cyclic ? 2 : 1 });
            if (links[k + 2])
                line.setAttribute('stroke-dasharray', '4 3');
            if (cyclic)
                line.setAttribute('class', 'cycle');
            svg.appendChild(line);
        }
    });
    var centreLinks = bundles[centre][DEPS];
    columns[3].forEach(function (node) {
        if (node.index >= 0)
            return;
        var from = spot.get(centre);
        svg.appendChild(svgElement('line', { x1: from.x + WIDTH, y1: from.y + HEIGHT / 2, x2: node.at.x, y2: node.at.y + HEIGHT / 2, stroke: '#cc0000' }));
    });
    columns.forEach(function (column, c) {
        column.forEach(function (node) {
            var box, text, title;
            if (node.index < 0) {
                var k = -1 - node.index;
                box = svgElement('rect', { x: node.at.x, y: node.at.y, width: WIDTH, height: HEIGHT, rx: 4, fill: '#fff', stroke: '#cc0000', 'stroke-dasharray': '4 3' });
                title = centreLinks[k] + ' ' + centreLinks[k + 1] + ': no bundle';
                svg.appendChild(box);
                text = svgElement('text', { x: node.at.x + 6, y: node.at.y + 15 });
                text.textContent = fit(svgCanvas, title, WIDTH - 12);
                var why = svgElement('title', {});
                why.textContent = title;
                text.appendChild(why);
                svg.appendChild(text);
                return;
            }
            var holder = svgElement('a', { href: address(node.index) });
            holder.dataset.index = node.index;
            var state = data.states[bundles[node.index][STATE]];
            var cyclic = inCycle(node.index);
            box = svgElement('rect', { x: node.at.x, y: node.at.y, width: WIDTH, height: HEIGHT, rx: 4, fill: FILL[state] || '#fff',
                                       stroke: cyclic ? '#b00020' : c === 2 ? '#1a56db' : '#999', 'stroke-width': cyclic || c === 2 ? 2 : 1 });
            holder.appendChild(box);
            text = svgElement('text', { x: node.at.x + 6, y: node.at.y + 15 });
            text.textContent = fit(svgCanvas, label(node.index), WIDTH - 12);
            holder.appendChild(text);
            var hint = svgElement('title', {});
            hint.textContent = label(node.index) + ' (' + state + (cyclic ? ', on the Required cycle' : '') + ')';
            holder.appendChild(hint);
            svg.appendChild(holder);
        });
        if (more[c]) {
            var n = column.length + 1;
            var at = where(c, column.length, n);
            var rest = svgElement('text', { x: at.x + 6, y: at.y + 15, fill: '#555' });
            rest.textContent = 'and ' + more[c] + ' more';
            svg.appendChild(rest);
        }
    });
    return svg;
}
