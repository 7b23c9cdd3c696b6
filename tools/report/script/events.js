// ---------------------------------------------------------------------------------------
// Events, and the first screen

function showAddress() {
    var params = readAddress();
    var state = params.get('state') || '';
    if (state && !Array.prototype.some.call(stateSelect.options, function (o) { return o.value === state; }))
        addOption(state, state + ' (0)');
    stateSelect.value = state;
    search.value = params.get('q') || '';
    var cause = params.has('cause') ? parseInt(params.get('cause'), 10) : -1;
    currentCause = isNaN(cause) ? -1 : cause;
    var sort = params.get('sort') || '';
    if (sort !== sortKey || !filterKey)
        sortBy(/^-?(name|version|type|state|reason|manifest)$/.test(sort) ? sort : '');
    applyFilter();
    var index = params.has('b') ? parseInt(params.get('b'), 10) : -1;
    showDetails(isNaN(index) ? -1 : index);
    return params;
}

function choose(index) {
    showDetails(index);
    history.pushState(null, '', address(index));
    // On a narrow window the details stand below the list.
    if (details.getBoundingClientRect().top >= list.getBoundingClientRect().bottom - 1)
        details.scrollIntoView({ block: 'nearest' });
}

stateSelect.addEventListener('change', function () {
    applyFilter();
    history.replaceState(null, '', address(chosen));
});
search.addEventListener('input', function () {
    applyFilter();
    history.replaceState(null, '', address(chosen));
});
document.getElementById('cause-clear').addEventListener('click', function (event) {
    event.preventDefault();
    currentCause = -1;
    applyFilter();
    history.replaceState(null, '', address(chosen));
});
// A click on a column sorts by it, a second click the other way, a third puts problems first
// again.
head.addEventListener('click', function (event) {
    var button = event.target.closest('button');
    if (!button)
        return;
    var column = button.dataset.sort;
    var next = sortKey === column ? '-' + column : sortKey === '-' + column ? '' : column;
    sortBy(next);
    applyFilter();
    history.replaceState(null, '', address(chosen));
});
// Up and down move the choice along the list shown, keeping it on screen.
list.addEventListener('keydown', function (event) {
    var step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
    if (!step || viewLength === 0)
        return;
    event.preventDefault();
    var at = chosen >= 0 ? Array.prototype.indexOf.call(view.subarray(0, viewLength), chosen) : -1;
    at = at < 0 ? 0 : Math.max(0, Math.min(viewLength - 1, at + step));
    choose(view[at]);
    var top = offsetOf(at), bottom = offsetOf(at + 1);
    if (top < list.scrollTop)
        list.scrollTop = top;
    else if (bottom > list.scrollTop + list.clientHeight - metrics.headHeight)
        list.scrollTop = bottom - list.clientHeight + metrics.headHeight;
    drawRows();
});
list.addEventListener('scroll', drawRows);
// A taller window shows more rows, a wider one measures them again.
window.addEventListener('resize', function () {
    relayout();
    drawRows();
});
rowsBox.addEventListener('click', function (event) {
    var row = event.target.closest('.row');
    if (row && row.dataset.index !== undefined)
        choose(parseInt(row.dataset.index, 10));
});
window.addEventListener('hashchange', showAddress);
window.addEventListener('popstate', showAddress);

app.hidden = false;
measureColumns();
laidOutWidth = list.clientWidth;
var params = showAddress();
