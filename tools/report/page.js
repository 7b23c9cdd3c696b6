// The report page's script: lists the bundles embedded above, filters them by state and name,
// shows the links of the chosen one and draws its neighbourhood. Installations run to a hundred
// thousand bundles, so only the rows on screen exist in the document, the search runs over a
// lower-case copy of the names made once, and links are indices into the bundle array.
// Every text from the data goes in through textContent, never as markup.
(function () {
    'use strict';
    var DIR = 0, FILE = 1, NAME = 2, VERSION = 3, TYPE = 4, STATE = 5, REASON = 7, DEPS = 8;
    var ROW = 24; // pixels, the height of .row in the style
    var SVGNS = 'http://www.w3.org/2000/svg';
    var FILL = { Invalid: '#d9d9d9', Parsed: '#fff2b3', Resolved: '#fff2b3', Unresolved: '#f4b6b6',
                 Loading: '#cfe2f3', Initialized: '#cfe2f3', LoadFailed: '#e06666', Active: '#b6d7a8' };

    var data = JSON.parse(document.getElementById('kvx-data').textContent);
    var bundles = data.bundles;
    var count = bundles.length;
    var services = data.services || [];

    var lower = new Array(count);
    for (var i = 0; i < count; ++i)
        lower[i] = bundles[i][NAME].toLowerCase();

    // Users of each bundle, the reverse of the dependency links, as offsets into one array.
    var userStart = new Int32Array(count + 1);
    var b, d, deps;
    for (b = 0; b < count; ++b) {
        deps = bundles[b][DEPS];
        for (d = 3; d < deps.length; d += 4)
            if (deps[d] >= 0 && deps[d] < count)
                ++userStart[deps[d] + 1];
    }
    for (b = 0; b < count; ++b)
        userStart[b + 1] += userStart[b];
    var users = new Int32Array(userStart[count]);
    var fill = userStart.slice(0, count);
    for (b = 0; b < count; ++b) {
        deps = bundles[b][DEPS];
        for (d = 3; d < deps.length; d += 4)
            if (deps[d] >= 0 && deps[d] < count)
                users[fill[deps[d]]++] = b;
    }

    // Place in the start order, and level: how many started bundles lie under it on its longest
    // chain of Required links (one level starts after the one below it). The order puts every bundle after those it uses, so one pass does.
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
    var list = document.getElementById('list');
    var spacer = document.getElementById('spacer');
    // The rows on screen, one block moved to where they stand in the whole list: one position of
    // millions of pixels to set, and the rows in it follow each other exactly.
    var rowsBox = document.getElementById('rows');
    var details = document.getElementById('details');

    var stateCounts = data.states.map(function () { return 0; });
    for (b = 0; b < count; ++b)
        ++stateCounts[bundles[b][STATE]];
    function addStateOption(name, n) {
        var option = document.createElement('option');
        option.value = name;
        option.textContent = name + ' (' + n + ')';
        stateSelect.appendChild(option);
    }
    data.states.forEach(function (name, s) { addStateOption(name, stateCounts[s]); });

    var view = new Int32Array(count);
    var viewLength = 0;
    var filterKey = null;
    var chosen = -1;
    var pool = [];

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

    // The address holds what the page shows: state=, q= and b= (the chosen bundle's index).
    function readAddress() {
        return new URLSearchParams(location.hash.replace(/^#/, ''));
    }
    function address(state, query, index) {
        var params = new URLSearchParams();
        if (state)
            params.set('state', state);
        if (query)
            params.set('q', query);
        if (index >= 0)
            params.set('b', String(index));
        var text = params.toString();
        return text ? '#' + text : location.pathname + location.search;
    }
    function currentAddress(index) {
        return address(stateSelect.value, search.value, index);
    }

    function applyFilter() {
        var state = stateSelect.value;
        var query = search.value.trim().toLowerCase();
        var key = state + '\n' + query;
        if (key === filterKey)
            return;
        filterKey = key;
        var wanted = state ? data.states.indexOf(state) : -1;
        var n = 0;
        if (!state || wanted >= 0) {
            for (var k = 0; k < count; ++k) {
                if (wanted >= 0 && bundles[k][STATE] !== wanted)
                    continue;
                if (query && lower[k].indexOf(query) < 0)
                    continue;
                view[n++] = k;
            }
        }
        viewLength = n;
        shown.textContent = n + ' of ' + count + ' bundles';
        spacer.style.height = n * ROW + 'px';
        list.scrollTop = 0;
        drawRows();
    }

    function makeRow() {
        var row = document.createElement('div');
        row.className = 'row';
        for (var c = 0; c < 6; ++c)
            row.appendChild(document.createElement('span'));
        row.children[3].className = 'state';
        rowsBox.appendChild(row);
        return row;
    }

    function drawRows() {
        var first = Math.floor(list.scrollTop / ROW);
        var visible = Math.ceil((list.clientHeight || 600) / ROW) + 1;
        var last = Math.min(viewLength, first + visible);
        while (pool.length < visible)
            pool.push(makeRow());
        rowsBox.style.top = first * ROW + 'px';
        for (var p = 0; p < pool.length; ++p) {
            var row = pool[p];
            var at = first + p;
            if (at >= last) {
                row.hidden = true;
                continue;
            }
            var index = view[at];
            var bundle = bundles[index];
            var cells = row.children;
            row.hidden = false;
            row.dataset.index = index;
            row.classList.toggle('chosen', index === chosen);
            cells[0].textContent = bundle[NAME];
            cells[0].title = bundle[NAME];
            cells[1].textContent = bundle[VERSION];
            cells[2].textContent = data.types[bundle[TYPE]];
            cells[3].textContent = data.states[bundle[STATE]];
            cells[3].className = 'state s-' + data.states[bundle[STATE]];
            cells[4].textContent = bundle[REASON];
            cells[4].title = bundle[REASON];
            cells[5].textContent = shortManifestOf(index);
            cells[5].title = manifestOf(index);
        }
    }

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
        link.href = currentAddress(index);
        link.dataset.index = index;
        return link;
    }

    function showDetails(index) {
        chosen = index;
        details.textContent = '';
        if (index < 0 || index >= count) {
            details.appendChild(element('p', 'Click a bundle to see its dependencies, its users and where it stands in the start order.', 'note'));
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
        fact('Start order', position[index] >= 0
            ? 'position ' + (position[index] + 1) + ' of ' + data.order.length + ', level ' + level[index]
            : 'not in the start order');
        details.appendChild(facts);

        var links = bundle[DEPS];
        details.appendChild(element('h3', 'Dependencies (' + links.length / 4 + ')'));
        if (links.length === 0) {
            details.appendChild(element('p', 'none', 'note'));
        } else {
            var table = element('table');
            var head = element('tr');
            ['Pattern', 'Kind', 'Satisfied by'].forEach(function (name) { head.appendChild(element('th', name)); });
            table.appendChild(head);
            // Resolution stops at the first dependency that finds no bundle, and never looks at
            // the dependencies of a manifest that is invalid.
            var invalid = data.states[bundle[STATE]] === 'Invalid';
            var missed = false;
            for (var k = 0; k < links.length; k += 4) {
                var line = element('tr');
                line.appendChild(element('td', links[k] + ' ' + links[k + 1]));
                line.appendChild(element('td', links[k + 2] ? 'Optional' : 'Required'));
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
        drawRows();
    }

    // The chosen bundle in the middle, its dependencies to the right and its users to the left,
    // two steps each way, a dozen bundles per column at most.
    function neighbourhood(centre) {
        var PER_COLUMN = 12, WIDTH = 190, HEIGHT = 22, GAP = 6, SPACE = 36;
        var columns = [[], [], [{ index: centre }], [], []];
        var placed = new Map();
        placed.set(centre, 2);
        var more = [0, 0, 0, 0, 0];
        function grow(from, to, step) {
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
        grow(2, 3, 1);
        grow(3, 4, 1);
        grow(2, 1, -1);
        grow(1, 0, -1);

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
        // Links first, so that the boxes cover their ends.
        spot.forEach(function (from, index) {
            var links = bundles[index][DEPS];
            for (var k = 0; k < links.length; k += 4) {
                var to = spot.get(links[k + 3]);
                if (!to || placed.get(links[k + 3]) <= placed.get(index))
                    continue;
                var line = svgElement('line', { x1: from.x + WIDTH, y1: from.y + HEIGHT / 2, x2: to.x, y2: to.y + HEIGHT / 2, stroke: '#777' });
                if (links[k + 2])
                    line.setAttribute('stroke-dasharray', '4 3');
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
                    text.textContent = shorten(title);
                    var why = svgElement('title', {});
                    why.textContent = title;
                    text.appendChild(why);
                    svg.appendChild(text);
                    return;
                }
                var holder = svgElement('a', { href: currentAddress(node.index) });
                holder.dataset.index = node.index;
                var state = data.states[bundles[node.index][STATE]];
                box = svgElement('rect', { x: node.at.x, y: node.at.y, width: WIDTH, height: HEIGHT, rx: 4, fill: FILL[state] || '#fff', stroke: c === 2 ? '#1a56db' : '#999', 'stroke-width': c === 2 ? 2 : 1 });
                holder.appendChild(box);
                text = svgElement('text', { x: node.at.x + 6, y: node.at.y + 15 });
                text.textContent = shorten(label(node.index));
                holder.appendChild(text);
                var hint = svgElement('title', {});
                hint.textContent = label(node.index) + ' (' + state + ')';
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
    function shorten(text) {
        return text.length > 30 ? text.slice(0, 29) + '\u2026' : text;
    }

    function showAddress() {
        var params = readAddress();
        var state = params.get('state') || '';
        if (state && data.states.indexOf(state) < 0 && !Array.prototype.some.call(stateSelect.options, function (o) { return o.value === state; }))
            addStateOption(state, 0);
        stateSelect.value = state;
        search.value = params.get('q') || '';
        applyFilter();
        var index = params.has('b') ? parseInt(params.get('b'), 10) : -1;
        showDetails(isNaN(index) ? -1 : index);
        return params;
    }

    function choose(index) {
        showDetails(index);
        history.pushState(null, '', currentAddress(index));
    }

    stateSelect.addEventListener('change', function () {
        applyFilter();
        history.replaceState(null, '', currentAddress(chosen));
    });
    search.addEventListener('input', function () {
        applyFilter();
        history.replaceState(null, '', currentAddress(chosen));
    });
    // Up and down move the choice along the list shown, keeping it on screen.
    list.addEventListener('keydown', function (event) {
        var step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
        if (!step || viewLength === 0)
            return;
        event.preventDefault();
        var at = chosen >= 0 ? Array.prototype.indexOf.call(view.subarray(0, viewLength), chosen) : -1;
        at = at < 0 ? 0 : Math.max(0, Math.min(viewLength - 1, at + step));
        if (at * ROW < list.scrollTop)
            list.scrollTop = at * ROW;
        else if ((at + 1) * ROW > list.scrollTop + list.clientHeight)
            list.scrollTop = (at + 1) * ROW - list.clientHeight;
        choose(view[at]);
    });
    list.addEventListener('scroll', drawRows);
    window.addEventListener('resize', drawRows);
    list.addEventListener('click', function (event) {
        var row = event.target.closest('.row');
        if (row && row.dataset.index !== undefined)
            choose(parseInt(row.dataset.index, 10));
    });
    window.addEventListener('hashchange', showAddress);
    window.addEventListener('popstate', showAddress);

    app.hidden = false;
    var params = showAddress();

    // A hook for the tests that drive the page in a headless browser: #selftest=1 records when
    // the first screen was drawn and, with search=TEXT and click=N, how long a search and a click
    // on the N-th row shown took, in milliseconds, into #kvx-selftest; scroll=N first scrolls the
    // list to its N-th row and records the bundles of the rows at its top and five rows down;
    // down=N presses the down arrow N times.
    if (params.has('selftest')) {
        var result = {};
        list.getBoundingClientRect();
        void list.lastChild.offsetHeight; // lays the rows out
        result.firstScreen = performance.now();
        result.rows = list.querySelectorAll('.row:not([hidden])').length;
        if (params.has('scroll')) {
            list.scrollTop = parseInt(params.get('scroll'), 10) * ROW;
            drawRows();
            // The rows under the list's top edge and five rows further down.
            var edge = list.getBoundingClientRect();
            result.rowsAt = [2, 5 * ROW + 2].map(function (offset) {
                var under = document.elementFromPoint(edge.left + 20, edge.top + offset);
                var row = under && under.closest('.row');
                return row ? parseInt(row.dataset.index, 10) : -1;
            });
        }
        if (params.has('search')) {
            var started = performance.now();
            search.value = params.get('search');
            search.dispatchEvent(new Event('input'));
            void list.lastChild.offsetHeight;
            result.searchMs = performance.now() - started;
            result.searchShown = viewLength;
        }
        if (params.has('click')) {
            var rowsShown = list.querySelectorAll('.row:not([hidden])');
            var target = rowsShown[parseInt(params.get('click'), 10)];
            if (target) {
                var clicked = performance.now();
                target.children[0].click();
                void details.offsetHeight;
                result.clickMs = performance.now() - clicked;
                result.chosen = chosen;
            }
        }
        if (params.has('down')) {
            for (var press = parseInt(params.get('down'), 10); press > 0; --press)
                list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }));
            result.chosen = chosen;
        }
        // The rows a reader sees now, whatever the document holds.
        result.rowsDrawn = Array.prototype.filter.call(list.querySelectorAll('.row'), function (row) {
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
