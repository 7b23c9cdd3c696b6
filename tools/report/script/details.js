// ---------------------------------------------------------------------------------------
// Details: the chosen bundle's facts, warnings, dependencies, services, users and neighbourhood.

function linkTo(index) {
    var link = element('a', label(index));
    link.href = address(index);
    link.dataset.index = index;
    return link;
}

// A heading with the count, then the items, or "none".
function section(title, count, items) {
    details.appendChild(element('h3', title + ' (' + count + ')'));
    details.appendChild(count === 0 ? element('p', 'none', 'note') : items());
}

function factsOf(index) {
    var bundle = bundles[index];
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
    return facts;
}

function warningsSection(index) {
    var warnings = warningsOf(index);
    if (!warnings.length)
        return;
    details.appendChild(element('h3', 'Warnings (' + warnings.length + ')'));
    var warningList = element('ul', undefined, 'warnings');
    warnings.forEach(function (w) { warningList.appendChild(element('li', warningTexts[w])); });
    details.appendChild(warningList);
}

function dependencyTable(index) {
    var bundle = bundles[index];
    var links = bundle[DEPS];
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
    return table;
}

// A real start's registrations that this bundle asked for.
function serviceList(asked) {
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
    return registered;
}

function userList(index, userCount) {
    var names = element('ul', undefined, 'users');
    var limit = Math.min(userCount, 200);
    for (var u = 0; u < limit; ++u) {
        var item = element('li');
        item.appendChild(linkTo(users[userStart[index] + u]));
        names.appendChild(item);
    }
    if (userCount > limit)
        names.appendChild(element('li', 'and ' + (userCount - limit) + ' more', 'note'));
    return names;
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
    details.appendChild(element('h2', label(index)));
    details.appendChild(factsOf(index));
    warningsSection(index);
    section('Dependencies', bundles[index][DEPS].length / 4, function () { return dependencyTable(index); });
    var asked = [];
    for (var r = 0; r < services.length; r += 4)
        if (services[r + 1] === index)
            asked.push(r);
    if (data.ran)
        section('Services', asked.length, function () { return serviceList(asked); });
    findUsers();
    var userCount = userStart[index + 1] - userStart[index];
    section('Users', userCount, function () { return userList(index, userCount); });

    details.appendChild(element('h3', 'Neighbourhood'));
    var box = element('div', undefined, 'hood-box');
    box.appendChild(neighbourhood(index));
    details.appendChild(box);
    // Opening the details narrows the list.
    relayout();
    drawRows();
}
