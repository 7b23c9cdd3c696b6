// ---------------------------------------------------------------------------------------
// The tests' hook

// A hook for the tests that drive the page in a headless browser: #selftest=1 records when
// the first screen was drawn and, with search=TEXT and click=N, how long a search and a click
// on the N-th row shown took, in milliseconds, into #kvx-selftest; scroll=N first scrolls the
// list to the N-th row of the view and records the bundles of the rows at its top and five
// rows down; head=N clicks the N-th column's header; down=N presses the down arrow N times;
// layout=1 records whether what the rows show can be read: reasons whole, names fitting their
// cells with the full name on hover, rows one below the other, the details beside or below the
// list, nothing wider than the window.
function selfTest(params) {
    var result = {};
    list.getBoundingClientRect();
    void rowsBox.offsetHeight; // lays the rows out
    result.firstScreen = performance.now();
    result.rows = rowsBox.querySelectorAll('.row:not([hidden])').length;
    scrollTest(params, result);
    actionTests(params, result);
    if (params.has('layout'))
        result.layout = layoutTest();
    result.view = Array.prototype.slice.call(view.subarray(0, Math.min(viewLength, 50)));
    // The rows a reader sees now, whatever the document holds.
    result.rowsDrawn = Array.prototype.filter.call(rowsBox.querySelectorAll('.row'), function (row) {
        return row.getClientRects().length > 0;
    }).length;
    result.elements = {};
    ['img', 'script', '#details b, #list b'].forEach(function (selector) {
        result.elements[selector] = document.querySelectorAll(selector).length;
    });
    result.address = location.hash;
    var out = document.getElementById('kvx-selftest');
    out.textContent = JSON.stringify(result);
}

// scroll=N: the bundles of the rows seen at the top of the list and five rows down.
function scrollTest(params, result) {
    if (!params.has('scroll'))
        return;
    var target = parseInt(params.get('scroll'), 10);
    list.scrollTop = offsetOf(target);
    drawRows();
    var edge = list.getBoundingClientRect();
    var below = edge.top + head.offsetHeight - list.scrollTop + 2;
    result.rowsAt = [offsetOf(target), offsetOf(target + 5)].map(function (offset) {
        var under = document.elementFromPoint(edge.left + 20, below + offset);
        var row = under && under.closest('.row');
        return row ? parseInt(row.dataset.index, 10) : -1;
    });
    result.viewAt = [view[target], view[target + 5]];
}

// search=TEXT, click=N, head=N and down=N, timed where a reader waits for them.
function actionTests(params, result) {
    if (params.has('search')) {
        var started = performance.now();
        search.value = params.get('search');
        search.dispatchEvent(new Event('input'));
        void rowsBox.offsetHeight;
        result.searchMs = performance.now() - started;
        result.searchShown = viewLength;
    }
    if (params.has('click')) {
        var rowsShown = rowsBox.querySelectorAll('.row:not([hidden])');
        var clickedRow = rowsShown[parseInt(params.get('click'), 10)];
        if (clickedRow) {
            var clicked = performance.now();
            clickedRow.children[0].click();
            void details.offsetHeight;
            result.clickMs = performance.now() - clicked;
            result.chosen = chosen;
        }
    }
    if (params.has('head')) {
        head.children[parseInt(params.get('head'), 10)].click();
        result.sortedBy = sortKey;
    }
    if (params.has('down')) {
        for (var press = parseInt(params.get('down'), 10); press > 0; --press)
            list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }));
        result.chosen = chosen;
    }
}

// Whether what the rows show can be read, and where the details stand.
function layoutTest() {
    var drawnRows = Array.prototype.filter.call(rowsBox.querySelectorAll('.row'), function (row) {
        return !row.hidden;
    });
    var layout = { reasonsWhole: true, namesFit: true, titlesWhole: true, rowsInOrder: true, shortened: [] };
    var last = -Infinity;
    drawnRows.forEach(function (row) {
        var index = parseInt(row.dataset.index, 10);
        var cells = row.children;
        if (cells[4].scrollWidth > cells[4].clientWidth + 1 || cells[4].scrollHeight > cells[4].clientHeight + 1)
            layout.reasonsWhole = false;
        if (cells[4].firstChild && cells[4].firstChild.nodeValue !== bundles[index][REASON])
            layout.reasonsWhole = false;
        // Name, state and manifest keep to their cells.
        [0, 3, 5].forEach(function (c) {
            if (cells[c].scrollWidth > cells[c].clientWidth + 1)
                layout.namesFit = false;
        });
        if (cells[0].title !== bundles[index][NAME] || cells[5].title !== manifestOf(index))
            layout.titlesWhole = false;
        if (cells[0].textContent !== bundles[index][NAME])
            layout.shortened.push(cells[0].textContent);
        var box = row.getBoundingClientRect();
        if (box.top < last - 0.5)
            layout.rowsInOrder = false;
        last = box.bottom;
    });
    var listBox = list.getBoundingClientRect();
    var detailsBox = details.getBoundingClientRect();
    layout.details = details.hidden ? 'closed' : detailsBox.left >= listBox.right - 1 ? 'beside'
        : detailsBox.top >= listBox.bottom - 1 ? 'below' : 'overlapping';
    layout.pageWiderThanWindow = document.documentElement.scrollWidth > window.innerWidth;
    layout.rowsDrawn = drawnRows.length;
    layout.tallest = Math.max.apply(null, drawnRows.map(function (row) { return row.offsetHeight; }).concat([0]));
    return layout;
}

if (params.has('selftest'))
    selfTest(params);
