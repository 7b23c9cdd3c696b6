// ---------------------------------------------------------------------------------------
// The list and its virtual scrolling: only the rows on screen exist, placed by the heights
// kept in a Fenwick tree.

// Row heights

var ROW = 24, LINE = 18, PAD = 6; // the style's --row, --line and the row's padding
var height = new Float64Array(count); // measured at the current width; 0: not yet
var tree = new Float64Array(1); // Fenwick tree over the view's heights
var metrics = { reasonWidth: 300, charWidth: 7.2, nameWidth: 150, manifestWidth: 150, headHeight: 25 };
var canvas = document.createElement('canvas').getContext('2d');
var svgCanvas = document.createElement('canvas').getContext('2d');

function estimate(index) {
    var text = textLength[index];
    if (!text)
        return ROW;
    // A little more than the letters' width: lines break at words.
    var lines = Math.ceil(text * (metrics.charWidth * 1.1 / Math.max(metrics.reasonWidth, 40)));
    return Math.max(ROW, lines * LINE + PAD);
}
function heightOf(index) {
    return height[index] || estimate(index);
}
function buildTree() {
    var n = viewLength;
    tree = new Float64Array(n + 1);
    // estimate() written out: this runs over every row shown before the first screen.
    var perLetter = metrics.charWidth * 1.1 / Math.max(metrics.reasonWidth, 40);
    for (var p = 0; p < n; ++p) {
        var index = view[p];
        var known = height[index];
        var text = textLength[index];
        tree[p + 1] = known || (text ? Math.max(ROW, Math.ceil(text * perLetter) * LINE + PAD) : ROW);
    }
    for (var j = 1; j <= n; ++j) {
        var up = j + (j & -j);
        if (up <= n)
            tree[up] += tree[j];
    }
}
// The height of the first p rows of the view.
function offsetOf(p) {
    var sum = 0;
    for (; p > 0; p -= p & -p)
        sum += tree[p];
    return sum;
}
function grow(p, delta) {
    for (++p; p <= viewLength; p += p & -p)
        tree[p] += delta;
}
// The row of the view at y pixels from the list's top.
function rowAt(y) {
    var p = 0;
    var step = 1;
    while (step * 2 <= viewLength)
        step *= 2;
    for (; step > 0; step >>= 1) {
        if (p + step <= viewLength && tree[p + step] <= y) {
            p += step;
            y -= tree[p];
        }
    }
    return Math.min(p, Math.max(viewLength - 1, 0));
}

// The widths the rows are laid out to, from the header, which has the rows' columns; the
// estimates depend on them, so a change of width measures every row again.
function measureColumns() {
    // The header stands in the list, as wide as the rows, with the same columns.
    var cells = head.children;
    var style = getComputedStyle(list);
    canvas.font = style.fontSize + ' ' + style.fontFamily;
    svgCanvas.font = '11px ' + style.fontFamily;
    var sample = 'abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 "./-_:';
    metrics.charWidth = canvas.measureText(sample).width / sample.length;
    metrics.reasonWidth = cells[4].getBoundingClientRect().width;
    metrics.nameWidth = cells[0].getBoundingClientRect().width;
    metrics.manifestWidth = cells[5].getBoundingClientRect().width;
    metrics.headHeight = head.offsetHeight;
}
var laidOutWidth = -1;
function relayout() {
    var width = list.clientWidth;
    if (width === laidOutWidth)
        return;
    laidOutWidth = width;
    var anchor = viewLength ? rowAt(list.scrollTop) : 0;
    var within = list.scrollTop - offsetOf(anchor);
    measureColumns();
    height.fill(0);
    buildTree();
    list.scrollTop = offsetOf(anchor) + within;
    drawRows();
}

// A text shortened in the middle to fit the width, where the start and the end of a long
// reverse-DNS name or path are what tells it from its neighbours.
function middle(text, keep) {
    var front = Math.ceil(keep / 2);
    return text.slice(0, front) + '\u2026' + text.slice(text.length - (keep - front));
}
function fit(context, text, width) {
    if (!text || context.measureText(text).width <= width)
        return text;
    var low = 0, high = text.length - 1;
    while (low < high) {
        var keep = (low + high + 1) >> 1;
        if (context.measureText(middle(text, keep)).width <= width)
            low = keep;
        else
            high = keep - 1;
    }
    return middle(text, low);
}

// ---------------------------------------------------------------------------------------
// The list

function makeRow() {
    var row = document.createElement('div');
    row.className = 'row';
    for (var c = 0; c < 6; ++c)
        row.appendChild(document.createElement('span'));
    rowsBox.appendChild(row);
    return row;
}
function fillRow(row, index) {
    var bundle = bundles[index];
    var cells = row.children;
    var state = data.states[bundle[STATE]];
    var cycle = inCycle(index);
    row.hidden = false;
    row.dataset.index = index;
    row.className = 'row' + (bundle[PROBLEM] ? ' problem' : '') + (cycle ? ' cycle' : '')
        + (index === chosen ? ' chosen' : '');
    cells[0].textContent = fit(canvas, bundle[NAME], metrics.nameWidth);
    cells[0].title = bundle[NAME];
    cells[1].textContent = bundle[VERSION];
    cells[1].title = bundle[VERSION];
    cells[2].textContent = data.types[bundle[TYPE]];
    cells[3].textContent = '';
    cells[3].className = 'stateCell';
    cells[3].appendChild(element('span', state, 'state s-' + state));
    if (cycle)
        cells[3].appendChild(element('span', '\u27f3 cycle', 'cyclemark'));
    cells[4].className = 'reason';
    cells[4].textContent = bundle[REASON];
    var warnings = warningsOf(index).length;
    if (warnings)
        cells[4].appendChild(element('span', (bundle[REASON] ? ' ' : '') + '\u26a0 ' + warnings
            + (warnings === 1 ? ' warning' : ' warnings'), 'warn'));
    // Every manifest's name ends so: the list leaves it out, the title keeps it.
    var manifest = shortManifestOf(index).replace(/\.manifest$/, '');
    cells[5].textContent = fit(canvas, manifest, metrics.manifestWidth);
    cells[5].title = manifestOf(index);
}

// Draws the rows from the one at the list's top until the list is full, measures them, and
// keeps what they measured: the rows below move when one turns out taller or shorter, the
// ones on screen never.
function drawRows() {
    var top = list.scrollTop;
    // The header stands over the top of the list: the row under it is the first one seen.
    var headHeight = metrics.headHeight;
    var visible = (list.clientHeight || 600) - headHeight;
    var first = rowAt(top);
    var at = offsetOf(first);
    rowsBox.style.top = headHeight + at + 'px';
    var wanted = visible + (top - at) + ROW;
    var drawn = 0;
    for (var pass = 0; pass < 4; ++pass) {
        var expected = 0;
        for (var p = 0; p < drawn; ++p)
            expected += heightOf(view[first + p]);
        while (first + drawn < viewLength && expected < wanted) {
            if (pool.length <= drawn)
                pool.push(makeRow());
            fillRow(pool[drawn], view[first + drawn]);
            expected += heightOf(view[first + drawn]);
            ++drawn;
        }
        var measured = 0;
        for (var q = 0; q < drawn; ++q) {
            var index = view[first + q];
            var real = pool[q].offsetHeight;
            if (real > 0 && real !== heightOf(index))
                grow(first + q, real - heightOf(index));
            if (real > 0)
                height[index] = real;
            measured += real;
        }
        if (measured >= wanted || first + drawn >= viewLength)
            break;
    }
    for (var r = drawn; r < pool.length; ++r)
        pool[r].hidden = true;
    spacer.style.height = offsetOf(viewLength) + 'px';
}
