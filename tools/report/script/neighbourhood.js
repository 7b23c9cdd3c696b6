// ---------------------------------------------------------------------------------------
// The neighbourhood: the chosen bundle in the middle, its dependencies to the right and its
// users to the left, two steps each way, a dozen bundles per column at most. A Required cycle is
// drawn red.

var HOOD = { PER_COLUMN: 12, WIDTH: 190, HEIGHT: 22, GAP: 6, SPACE: 36 };

// The five columns of bundles around the centre (a negative index stands for the centre's
// pattern that found no bundle), where each bundle was placed, and how many did not fit.
function hoodColumns(centre) {
    var hood = { columns: [[], [], [{ index: centre }], [], []], placed: new Map(), more: [0, 0, 0, 0, 0] };
    hood.placed.set(centre, 2);
    function growColumn(from, to, step) {
        hood.columns[from].forEach(function (node) {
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
                if (index >= 0 && hood.placed.has(index))
                    return;
                if (hood.columns[to].length >= HOOD.PER_COLUMN) {
                    ++hood.more[to];
                    return;
                }
                if (index >= 0)
                    hood.placed.set(index, to);
                hood.columns[to].push({ index: index });
            });
        });
    }
    growColumn(2, 3, 1);
    growColumn(3, 4, 1);
    growColumn(2, 1, -1);
    growColumn(1, 0, -1);
    return hood;
}

// The picture's size, and where each box stands: node.at, and spot by bundle.
function placeHood(hood) {
    var columns = hood.columns, more = hood.more;
    var rows = 1;
    columns.forEach(function (column, c) { rows = Math.max(rows, column.length + (more[c] ? 1 : 0)); });
    var used = columns.map(function (column, c) { return column.length > 0 || c === 2; });
    var firstColumn = used.indexOf(true), lastColumn = used.lastIndexOf(true);
    hood.width = (lastColumn - firstColumn + 1) * (HOOD.WIDTH + HOOD.SPACE) - HOOD.SPACE + 2;
    hood.height = rows * (HOOD.HEIGHT + HOOD.GAP) + 2;
    hood.where = function (c, r, n) {
        var top = (hood.height - n * (HOOD.HEIGHT + HOOD.GAP)) / 2;
        return { x: 1 + (c - firstColumn) * (HOOD.WIDTH + HOOD.SPACE), y: top + r * (HOOD.HEIGHT + HOOD.GAP) + HOOD.GAP / 2 };
    };
    hood.spot = new Map();
    columns.forEach(function (column, c) {
        var n = column.length + (more[c] ? 1 : 0);
        column.forEach(function (node, r) { node.at = hood.where(c, r, n); if (node.index >= 0) hood.spot.set(node.index, node.at); });
    });
}

function svgElement(tag, attributes) {
    var node = document.createElementNS(SVGNS, tag);
    for (var name in attributes)
        node.setAttribute(name, attributes[name]);
    return node;
}

// Links first, so that the boxes cover their ends; a Required link between two bundles of the
// cycle is the cycle.
function drawHoodLinks(svg, hood, centre) {
    var WIDTH = HOOD.WIDTH, HEIGHT = HOOD.HEIGHT;
    hood.spot.forEach(function (from, index) {
        var links = bundles[index][DEPS];
        for (var k = 0; k < links.length; k += 4) {
            var to = hood.spot.get(links[k + 3]);
            if (!to || hood.placed.get(links[k + 3]) <= hood.placed.get(index))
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
    hood.columns[3].forEach(function (node) {
        if (node.index >= 0)
            return;
        var from = hood.spot.get(centre);
        svg.appendChild(svgElement('line', { x1: from.x + WIDTH, y1: from.y + HEIGHT / 2, x2: node.at.x, y2: node.at.y + HEIGHT / 2, stroke: '#cc0000' }));
    });
}

// The box of the centre's pattern that found no bundle: the k-th entry of its links.
function drawMissing(svg, node, centreLinks) {
    var k = -1 - node.index;
    svg.appendChild(svgElement('rect', { x: node.at.x, y: node.at.y, width: HOOD.WIDTH, height: HOOD.HEIGHT, rx: 4, fill: '#fff', stroke: '#cc0000', 'stroke-dasharray': '4 3' }));
    var title = centreLinks[k] + ' ' + centreLinks[k + 1] + ': no bundle';
    var text = svgElement('text', { x: node.at.x + 6, y: node.at.y + 15 });
    text.textContent = fit(svgCanvas, title, HOOD.WIDTH - 12);
    var why = svgElement('title', {});
    why.textContent = title;
    text.appendChild(why);
    svg.appendChild(text);
}

// A bundle's box, a link to it, filled by its state; the centre (column 2) outlined.
function drawBundle(svg, node, c) {
    var holder = svgElement('a', { href: address(node.index) });
    holder.dataset.index = node.index;
    var state = data.states[bundles[node.index][STATE]];
    var cyclic = inCycle(node.index);
    holder.appendChild(svgElement('rect', { x: node.at.x, y: node.at.y, width: HOOD.WIDTH, height: HOOD.HEIGHT, rx: 4, fill: FILL[state] || '#fff',
                                            stroke: cyclic ? '#b00020' : c === 2 ? '#1a56db' : '#999', 'stroke-width': cyclic || c === 2 ? 2 : 1 }));
    var text = svgElement('text', { x: node.at.x + 6, y: node.at.y + 15 });
    text.textContent = fit(svgCanvas, label(node.index), HOOD.WIDTH - 12);
    holder.appendChild(text);
    var hint = svgElement('title', {});
    hint.textContent = label(node.index) + ' (' + state + (cyclic ? ', on the Required cycle' : '') + ')';
    holder.appendChild(hint);
    svg.appendChild(holder);
}

function neighbourhood(centre) {
    var hood = hoodColumns(centre);
    placeHood(hood);
    var svg = document.createElementNS(SVGNS, 'svg');
    svg.setAttribute('class', 'hood');
    svg.setAttribute('width', hood.width);
    svg.setAttribute('height', hood.height);
    svg.setAttribute('viewBox', '0 0 ' + hood.width + ' ' + hood.height);
    drawHoodLinks(svg, hood, centre);
    var centreLinks = bundles[centre][DEPS];
    hood.columns.forEach(function (column, c) {
        column.forEach(function (node) {
            if (node.index < 0)
                drawMissing(svg, node, centreLinks);
            else
                drawBundle(svg, node, c);
        });
        if (hood.more[c]) {
            var at = hood.where(c, column.length, column.length + 1);
            var rest = svgElement('text', { x: at.x + 6, y: at.y + 15, fill: '#555' });
            rest.textContent = 'and ' + hood.more[c] + ' more';
            svg.appendChild(rest);
        }
    });
    return svg;
}
