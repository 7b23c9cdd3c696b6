// ---------------------------------------------------------------------------------------
// The page's controls, the order and filter of the list, and the address that holds them

var app = document.getElementById('app');
var stateSelect = document.getElementById('state');
var search = document.getElementById('q');
var shown = document.getElementById('shown');
var causeChip = document.getElementById('cause');
var causeText = document.getElementById('cause-text');
var panes = document.getElementById('panes');
var head = document.getElementById('head');
var list = document.getElementById('list');
var spacer = document.getElementById('spacer');
// The rows on screen, one block moved to where they stand in the whole list: one position of
// millions of pixels to set, and the rows in it follow each other exactly.
var rowsBox = document.getElementById('rows');
var details = document.getElementById('details');

// An element with its text, which goes in as text, never as markup.
function element(tag, text, className) {
    var node = document.createElement(tag);
    if (text !== undefined)
        node.textContent = text;
    if (className)
        node.className = className;
    return node;
}

function addOption(value, label) {
    var option = document.createElement('option');
    option.value = value;
    option.textContent = label;
    stateSelect.appendChild(option);
}
addOption(':problems', 'problems only (' + problems + ')');
addOption(':warnings', 'with warnings (' + warned + ')');
data.states.forEach(function (name, s) { addOption(name, name + ' (' + stateCounts[s] + ')'); });

// ---------------------------------------------------------------------------------------
// Order, filter and the view

// The bundles in the order chosen, and those of them the filter keeps.
var order = new Int32Array(count);
var view = new Int32Array(count);
var viewLength = 0;
var sortKey = '';
var filterKey = null;
var chosen = -1;
var pool = [];

// Problems first: what did not start for a reason of its own, then what version selection left
// out, then what starts; each in discovery order.
function problemsFirst() {
    var start = [0, rankCounts[0], rankCounts[0] + rankCounts[1]];
    for (var k = 0; k < count; ++k)
        order[start[rank[k]]++] = k;
}

// Keys made once, when a column is first sorted by.
var keys = {};
function keysFor(column) {
    if (keys[column])
        return keys[column];
    var made = new Array(count);
    for (var k = 0; k < count; ++k) {
        var row = bundles[k];
        if (column === 'version') {
            // Fields as numbers: "~" after any number, an empty field before.
            made[k] = row[VERSION].split('.').map(function (field) {
                return /^[0-9]+$/.test(field) ? ('0000000000' + field).slice(-10)
                    : field === '~' ? '~~~~~~~~~~' : ' ' + field;
            }).join('.');
        } else if (column === 'type') {
            made[k] = data.types[row[TYPE]];
        } else if (column === 'state') {
            made[k] = String.fromCharCode(65 + Math.max(0, STATE_ORDER.indexOf(data.states[row[STATE]])));
        } else if (column === 'reason') {
            made[k] = row[REASON] ? row[REASON].toLowerCase() : '\uffff';
        } else if (column === 'manifest') {
            made[k] = data.folders[row[DIR]] + row[FILE];
        } else {
            made[k] = lowerNames()[k];
        }
    }
    keys[column] = made;
    return made;
}
function sortBy(key) {
    sortKey = key;
    if (!key) {
        problemsFirst();
    } else {
        var column = key.replace(/^-/, '');
        var descending = key.charAt(0) === '-';
        var primary = keysFor(column);
        var names = lowerNames();
        for (var k = 0; k < count; ++k)
            order[k] = k;
        order.sort(function (x, y) {
            var a = primary[x], c = primary[y];
            if (a !== c)
                return (a < c ? -1 : 1) * (descending ? -1 : 1);
            if (names[x] !== names[y])
                return names[x] < names[y] ? -1 : 1;
            return x - y;
        });
    }
    Array.prototype.forEach.call(head.children, function (button) {
        var column = button.dataset.sort;
        if (key === column)
            button.setAttribute('aria-sort', 'ascending');
        else if (key === '-' + column)
            button.setAttribute('aria-sort', 'descending');
        else
            button.removeAttribute('aria-sort');
        button.title = key === column ? 'sorted by ' + column + '; click for the other way'
            : 'sort by ' + column;
    });
    filterKey = null;
}

function applyFilter() {
    var state = stateSelect.value;
    var query = search.value.trim().toLowerCase();
    var cause = currentCause;
    var key = [state, query, cause, sortKey].join('\n');
    if (key === filterKey)
        return;
    filterKey = key;
    var wanted = state && state.charAt(0) !== ':' ? data.states.indexOf(state) : -1;
    var n = 0;
    var names = query ? lowerNames() : null;
    if (!state || state === ':problems' || state === ':warnings' || wanted >= 0) {
        for (var p = 0; p < count; ++p) {
            var k = order[p];
            if (wanted >= 0 && bundles[k][STATE] !== wanted)
                continue;
            if (state === ':problems' && !bundles[k][PROBLEM])
                continue;
            if (state === ':warnings' && !warningsOf(k).length)
                continue;
            if (cause >= 0 && causeOf(k) !== cause)
                continue;
            if (query && names[k].indexOf(query) < 0)
                continue;
            view[n++] = k;
        }
    }
    viewLength = n;
    shown.textContent = n + ' of ' + count + ' bundles';
    causeChip.hidden = cause < 0;
    causeText.textContent = cause >= 0 && cause < causes.length ? causes[cause][0] : '';
    buildTree();
    list.scrollTop = 0;
    drawRows();
}

// The address holds what the page shows: state=, q=, cause=, sort= and b= (the chosen
// bundle's index).
var currentCause = -1;
function readAddress() {
    return new URLSearchParams(location.hash.replace(/^#/, ''));
}
function address(index) {
    var params = new URLSearchParams();
    if (stateSelect.value)
        params.set('state', stateSelect.value);
    if (search.value)
        params.set('q', search.value);
    if (currentCause >= 0)
        params.set('cause', String(currentCause));
    if (sortKey)
        params.set('sort', sortKey);
    if (index >= 0)
        params.set('b', String(index));
    var text = params.toString();
    return text ? '#' + text : location.pathname + location.search;
}
