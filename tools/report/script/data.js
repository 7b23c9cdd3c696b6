// The report page's script: lists the bundles embedded above, problems first, sorts them by any
// column, filters them by state, by name and by what keeps them from starting, shows the links
// of the chosen one and draws its neighbourhood. Installations run to a hundred thousand
// bundles, so only the rows on screen exist in the document; rows are as tall as their reasons
// need, and where each row stands is kept in a Fenwick tree of their heights (estimated from
// the text's length until a row has been drawn and measured). The search runs over a lower-case
// copy of the names made once, and links are indices into the bundle array. Every text from the
// data goes in through textContent, never as markup.
//
// The script comes in parts, joined into one function when the tool is built (their order is in
// tools/CMakeLists.txt), so that they share its names. This first part: the embedded data and
// what is derived from it, before anything is drawn.

var DIR = 0, FILE = 1, NAME = 2, VERSION = 3, TYPE = 4, STATE = 5, PROBLEM = 6, REASON = 7,
    DEPS = 8, CAUSE = 9, CYCLE = 10, WARN = 11;
var SVGNS = 'http://www.w3.org/2000/svg';
var STATE_ORDER = ['Invalid', 'Unresolved', 'LoadFailed', 'Initialized', 'Loading', 'Parsed',
                   'Resolved', 'Active'];
var NONE = [];

var data = JSON.parse(document.getElementById('kvx-data').textContent);
var bundles = data.bundles;
var count = bundles.length;
var services = data.services || [];
var causes = data.causes || [];
var warningTexts = data.warnings || [];
// Each state's fill, by name: the tool gives them, as it does to the graph it draws.
var FILL = data.fills || {};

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
