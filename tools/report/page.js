// The report page's script: lists the bundles embedded above, problems first, sorts them by any
// column, filters them by state, by name and by what keeps them from starting, shows the links
// of the chosen one and draws its neighbourhood. Installations run to a hundred thousand
// bundles, so only the rows on screen exist in the document; rows are as tall as their reasons
// need, and where each row stands is kept in a Fenwick tree of their heights (estimated from
// the text's length until a row has been drawn and measured). The search runs over a lower-case
// copy of the names made once, and links are indices into the bundle array. Every text from the
// data goes in through textContent, never as markup.
(function () {
    'use strict';
    var DIR = 0, FILE = 1, NAME = 2, VERSION = 3, TYPE = 4, STATE = 5, PROBLEM = 6, REASON = 7,
        DEPS = 8, CAUSE = 9, CYCLE = 10, WARN = 11;
    var SVGNS = 'http://www.w3.org/2000/svg';
    var FILL = { Invalid: '#d9d9d9', Parsed: '#fff2b3', Resolved: '#fff2b3', Unresolved: '#f4b6b6',
                 Loading: '#cfe2f3', Initialized: '#cfe2f3', LoadFailed: '#e06666', Active: '#b6d7a8' };
    var STATE_ORDER = ['Invalid', 'Unresolved', 'LoadFailed', 'Initialized', 'Loading', 'Parsed',
                       'Resolved', 'Active'];
    var NONE = [];

    var data = JSON.parse(document.getElementById('kvx-data').textContent);
    var bundles = data.bundles;
    var count = bundles.length;
    var services = data.services || [];
    var causes = data.causes || [];
    var warningTexts = data.warnings || [];

    // What only a search, a sort or the details need is made when first asked for, not before
    // the first screen: the lower-case names and the users of each bundle.
    var lower = null;
    function lowerNames() {
        if (!lower) {
            lower = new Array(count);
            for (var i = 0; i < count; ++i)
                lower[i] = bundles[i][NAME].toLowerCase();
        }
        return lower;
    }

    // What most bundles lack stands only at the end of the rows that have it.
    function causeOf(b) { var row = bundles[b]; return row.length > CAUSE ? row[CAUSE] : -1; }
    function inCycle(b) { var row = bundles[b]; return row.length > CYCLE && row[CYCLE] === 1; }
    function warningsOf(b) { var row = bundles[b]; return row.length > WARN ? row[WARN] : NONE; }

    // Users of each bundle, the reverse of the dependency links, as offsets into one array.
    var userStart = null, users = null;
    function findUsers() {
        if (userStart)
            return;
        userStart = new Int32Array(count + 1);
        var b, d, deps;
        for (b = 0; b < count; ++b) {
            deps = bundles[b][DEPS];
            for (d = 3; d < deps.length; d += 4)
                if (deps[d] >= 0 && deps[d] < count)
                    ++userStart[deps[d] + 1];
        }
        for (b = 0; b < count; ++b)
            userStart[b + 1] += userStart[b];
        users = new Int32Array(userStart[count]);
        var fill = userStart.slice(0, count);
        for (b = 0; b < count; ++b) {
            deps = bundles[b][DEPS];
            for (d = 3; d < deps.length; d += 4)
                if (deps[d] >= 0 && deps[d] < count)
                    users[fill[deps[d]]++] = b;
        }
    }

    // Place in the start order, and level: how many started bundles lie under it on its longest
    // chain of Required links (one level starts after the one below it). The order puts every
    // bundle after those it uses, so one pass does.
    var position = new Int32Array(count).fill(-1);
    var level = new Int32Array(count).fill(-1);
    data.order.forEach(function (index, place) {
        if (index < 0 || index >= count)
            return;
        position[index] = place;
        var deepest = 0;
        var links = bundles[index][DEPS];
        for (var k = 3; k < links.length; k += 4) {
            var target = links[k];
            if (!links[k - 1] && target >= 0 && target < count && position[target] >= 0)
                deepest = Math.max(deepest, level[target] + 1);
        }
        level[index] = deepest;
    });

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

    // One pass over the bundles for what the first screen needs of each: the counts, the group
    // of the order "problems first" (0 problems, 1 left out by version selection, 2 the rest) and
    // the length of the text a row wraps.
    var stateCounts = data.states.map(function () { return 0; });
    var problems = 0, warned = 0;
    var rank = new Uint8Array(count);
    var rankCounts = [0, 0, 0];
    var textLength = new Int32Array(count);
    for (var b = 0; b < count; ++b) {
        var row = bundles[b];
        ++stateCounts[row[STATE]];
        problems += row[PROBLEM] ? 1 : 0;
        var warnings = row.length > WARN ? row[WARN].length : 0;
        warned += warnings ? 1 : 0;
        rank[b] = row[PROBLEM] ? 0 : (row[REASON] ? 1 : 2);
        ++rankCounts[rank[b]];
        textLength[b] = row[REASON].length + (warnings ? 14 : 0);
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

    // ---------------------------------------------------------------------------------------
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

    // The list shows manifest paths below the folder all of them share; details show them whole.
    var shared = data.folders.length ? data.folders[0] : '';
    data.folders.forEach(function (folder) {
        while (folder.lastIndexOf(shared, 0) !== 0)
            shared = shared.slice(0, shared.lastIndexOf('/', shared.length - 2) + 1);
    });
    function shortManifestOf(index) {
        return data.folders[bundles[index][DIR]].slice(shared.length) + bundles[index][FILE];
    }
    function manifestOf(index) {
        return data.folders[bundles[index][DIR]] + bundles[index][FILE];
    }
    function label(index) {
        var row = bundles[index];
        return (row[NAME] || row[FILE]) + ' ' + row[VERSION];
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

    // ---------------------------------------------------------------------------------------
    // Details

    function element(tag, text, className) {
        var node = document.createElement(tag);
        if (text !== undefined)
            node.textContent = text;
        if (className)
            node.className = className;
        return node;
    }
    function linkTo(index) {
        var link = element('a', label(index));
        link.href = address(index);
        link.dataset.index = index;
        return link;
    }

    function showDetails(index) {
        var before = chosen;
        var wasOpen = !details.hidden;
        chosen = index;
        details.textContent = '';
        var open = index >= 0 && index < count;
        details.hidden = !open;
        panes.classList.toggle('with-details', open);
        if (!open) {
            // Closing the details widens the list; with nothing chosen before, nothing changes.
            if (wasOpen)
                relayout();
            if (wasOpen || before !== chosen)
                drawRows();
            return;
        }
        var bundle = bundles[index];
        details.appendChild(element('h2', label(index)));
        var facts = element('dl');
        function fact(name, value) {
            facts.appendChild(element('dt', name));
            var dd = element('dd');
            if (typeof value === 'string')
                dd.textContent = value;
            else
                dd.appendChild(value);
            facts.appendChild(dd);
        }
        fact('State', element('span', data.states[bundle[STATE]], 'state s-' + data.states[bundle[STATE]]));
        fact('Type', data.types[bundle[TYPE]] || '(none)');
        fact('Manifest', element('code', manifestOf(index)));
        fact('Reason', bundle[REASON] || (data.ran ? 'started' : 'would start'));
        var cause = causeOf(index);
        if (cause >= 0 && cause < causes.length) {
            var because = element('a', causes[cause][0] + ' (blocks ' + causes[cause][1] + ')');
            because.href = '#cause=' + cause;
            fact('Kept by', because);
        }
        if (inCycle(index))
            fact('Cycle', element('span', 'on a cycle of Required links, which stops every bundle', 'bad'));
        fact('Start order', position[index] >= 0
            ? 'position ' + (position[index] + 1) + ' of ' + data.order.length + ', level ' + level[index]
            : 'not in the start order');
        details.appendChild(facts);

        var warnings = warningsOf(index);
        if (warnings.length) {
            details.appendChild(element('h3', 'Warnings (' + warnings.length + ')'));
            var warningList = element('ul', undefined, 'warnings');
            warnings.forEach(function (w) { warningList.appendChild(element('li', warningTexts[w])); });
            details.appendChild(warningList);
        }

        var links = bundle[DEPS];
        details.appendChild(element('h3', 'Dependencies (' + links.length / 4 + ')'));
        if (links.length === 0) {
            details.appendChild(element('p', 'none', 'note'));
        } else {
            var table = element('table');
            var headRow = element('tr');
            ['Pattern', 'Kind', 'Satisfied by'].forEach(function (name) { headRow.appendChild(element('th', name)); });
            table.appendChild(headRow);
            // Resolution stops at the first dependency that finds no bundle, and never looks at
            // the dependencies of a manifest that is invalid.
            var invalid = data.states[bundle[STATE]] === 'Invalid';
            var missed = false;
            for (var k = 0; k < links.length; k += 4) {
                var line = element('tr');
                line.appendChild(element('td', links[k] + ' ' + links[k + 1]));
                line.appendChild(element('td', links[k + 2] ? 'Optional' : 'Required', 'kind'));
                var cell = element('td');
                var target = links[k + 3];
                if (target >= 0 && target < count)
                    cell.appendChild(linkTo(target));
                else if (invalid)
                    cell.appendChild(element('span', 'not looked for (invalid manifest)', 'note'));
                else if (missed)
                    cell.appendChild(element('span', 'not looked for (an earlier one found none)', 'note'));
                else
                    cell.appendChild(element('span', 'no bundle', 'bad'));
                missed = missed || target < 0;
                line.appendChild(cell);
                table.appendChild(line);
            }
            details.appendChild(table);
        }

        // A real start's registrations that this bundle asked for.
        var asked = [];
        for (var r = 0; r < services.length; r += 4)
            if (services[r + 1] === index)
                asked.push(r);
        if (data.ran) {
            details.appendChild(element('h3', 'Services (' + asked.length + ')'));
            if (asked.length === 0) {
                details.appendChild(element('p', 'none', 'note'));
            } else {
                var registered = element('ul', undefined, 'services');
                asked.forEach(function (r) {
                    var item = element('li');
                    item.appendChild(element('code', services[r]));
                    var outcome = services[r + 2];
                    if (outcome === 0) {
                        item.appendChild(document.createTextNode(' registered'));
                    } else if (outcome === 2) {
                        item.appendChild(document.createTextNode(' unregistered'));
                    } else {
                        item.appendChild(element('span', ' refused: the name was taken', 'bad'));
                        var holder = services[r + 3];
                        if (holder >= 0 && holder < count) {
                            item.appendChild(document.createTextNode(' by '));
                            item.appendChild(linkTo(holder));
                        }
                    }
                    registered.appendChild(item);
                });
                details.appendChild(registered);
            }
        }

        findUsers();
        var userCount = userStart[index + 1] - userStart[index];
        details.appendChild(element('h3', 'Users (' + userCount + ')'));
        if (userCount === 0) {
            details.appendChild(element('p', 'none', 'note'));
        } else {
            var names = element('ul', undefined, 'users');
            var limit = Math.min(userCount, 200);
            for (var u = 0; u < limit; ++u) {
                var item = element('li');
                item.appendChild(linkTo(users[userStart[index] + u]));
                names.appendChild(item);
            }
            if (userCount > limit)
                names.appendChild(element('li', 'and ' + (userCount - limit) + ' more', 'note'));
            details.appendChild(names);
        }

        details.appendChild(element('h3', 'Neighbourhood'));
        var box = element('div', undefined, 'hood-box');
        box.appendChild(neighbourhood(index));
        details.appendChild(box);
        // Opening the details narrows the list.
        relayout();
        drawRows();
    }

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

    // ---------------------------------------------------------------------------------------
    // Events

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

    // A hook for the tests that drive the page in a headless browser: #selftest=1 records when
    // the first screen was drawn and, with search=TEXT and click=N, how long a search and a click
    // on the N-th row shown took, in milliseconds, into #kvx-selftest; scroll=N first scrolls the
    // list to the N-th row of the view and records the bundles of the rows at its top and five
    // rows down; head=N clicks the N-th column's header; down=N presses the down arrow N times;
    // layout=1 records whether what the rows
    // show can be read: reasons whole, names fitting their cells with the full name on hover,
    // rows one below the other, the details beside or below the list, nothing wider than the
    // window.
    if (params.has('selftest')) {
        var result = {};
        list.getBoundingClientRect();
        void rowsBox.offsetHeight; // lays the rows out
        result.firstScreen = performance.now();
        result.rows = rowsBox.querySelectorAll('.row:not([hidden])').length;
        if (params.has('scroll')) {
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
        if (params.has('layout')) {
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
            result.layout = layout;
        }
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
})();
