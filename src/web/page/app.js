// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's web console. Every text from the game or an admin goes into
// the page through textContent, never as markup; the relay's policy allows
// no inline script or style, so nothing else could run anyway.
'use strict';

const MaxLines = 100000;
const MaxHistory = 200;
const RetryFirstMs = 1000;
const RetryMostMs = 15000;
const AutoRefreshMs = 5000;
const MostCompletionsShown = 8;

// A row's actions; each asks first. The relay makes the line from the
// fields, so that a name is always the server's own bytes.
const Actions = {
  kick: {label: 'Kick', fields: [], question: (name) => `Kick ${name}?`},
  ban: {label: 'Ban', fields: ['for', 'reason'], question: (name) => `Ban ${name}?`},
  admin: {label: 'Admin', fields: [], question: (name) => `Make ${name} an admin?`},
  note: {label: 'Note', fields: ['note'], question: (name) => `Add a note on ${name}?`},
};
// What the relay's grammar takes: minutes to weeks, largest unit first.
const SpanPattern = /^(\d{1,6}w)?(\d{1,6}d)?(\d{1,6}h)?(\d{1,6}m)?$/i;

const $ = (id) => document.getElementById(id);
let session = null;  // {name, role, csrf}
let socket = null;
let lastId = 0;
let epoch = '';
let retryMs = RetryFirstMs;
let ended = false;
const history = [];
let historyAt = 0;
let may = {};
let commands = [];   // what the role may send, from the relay
let players = [];    // names in the last status
let completing = null;
let pending = null;  // the action the dialog asks about

function show(view) {
  $('login-view').hidden = view !== 'login';
  $('console-view').hidden = view !== 'console';
  $('logout').hidden = view !== 'console';
}

function setLink(text) { $('link').textContent = text; }

async function post(path, body, withToken) {
  const headers = {'Content-Type': 'application/json'};
  if (withToken && session) headers['X-CSRF-Token'] = session.csrf;
  return fetch(path, {method: 'POST', headers, body: JSON.stringify(body), credentials: 'same-origin'});
}

async function start() {
  const answer = await fetch('api/session', {credentials: 'same-origin'});
  if (answer.ok) {
    enter(await answer.json());
  } else {
    show('login');
    $('name').focus();
  }
}

// A user with a second factor logs in in two steps: once the password is
// right the relay asks for the code ({code: true}), and the page sends the
// name and password again with it. Anything else starts over.
function askCode(asked) {
  $('code').value = '';
  $('code').hidden = !asked;
  $('code').required = asked;
  document.querySelector('label[for="code"]').hidden = !asked;
}

for (const id of ['name', 'password']) {
  $(id).addEventListener('input', () => { if (!$('code').hidden) askCode(false); });
}

$('login-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  $('login-error').textContent = '';
  $('login-button').disabled = true;
  try {
    const form = {name: $('name').value, password: $('password').value};
    if (!$('code').hidden) form.code = $('code').value;
    const answer = await post('api/login', form, false);
    const body = await answer.json().catch(() => ({}));
    if (answer.ok) {
      $('password').value = '';
      askCode(false);
      enter(body);
    } else if (body.code === true) {
      askCode(true);
      $('login-error').textContent = body.error;
      $('code').focus();
    } else {
      askCode(false);
      $('login-error').textContent = body.error || `The relay answered ${answer.status}.`;
      $('password').select();
    }
  } catch (error) {
    $('login-error').textContent = 'The relay cannot be reached.';
  } finally {
    $('login-button').disabled = false;
  }
});

$('logout').addEventListener('click', async () => {
  ended = true;
  try { await post('api/logout', {}, true); } catch (error) { /* the page is left either way */ }
  leave('Logged out.');
});

function enter(body) {
  session = body;
  ended = false;
  $('who').textContent = `${body.name} (${body.role})`;
  show('console');
  connect();
  $('command').focus();
}

function leave(why) {
  session = null;
  pending = null;  // a dialog left open asks about nothing any more
  $('confirm').close();
  if (socket) socket.close();
  socket = null;
  $('who').textContent = '';
  setLink('');
  show('login');
  $('login-error').textContent = why;
  $('name').focus();
}

function connect() {
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(url);
  socket = ws;
  setLink('connecting…');
  ws.addEventListener('open', () => {
    retryMs = RetryFirstMs;
    setLink('live');
    send({type: 'hello', after: lastId, epoch});
  });
  ws.addEventListener('message', (event) => receive(JSON.parse(event.data)));
  ws.addEventListener('close', () => {
    if (socket !== ws) return;
    socket = null;
    if (ended || !session) return;
    setLink('reconnecting…');
    // The session may have ended meanwhile: the relay then refuses the socket.
    setTimeout(async () => {
      if (!session) return;
      const answer = await fetch('api/session', {credentials: 'same-origin'}).catch(() => null);
      if (answer && answer.status === 401) { leave('Your session has ended.'); return; }
      connect();
    }, retryMs);
    retryMs = Math.min(retryMs * 2, RetryMostMs);
  });
}

function send(message) {
  if (!socket || socket.readyState !== WebSocket.OPEN || !session) return false;
  message.csrf = session.csrf;
  socket.send(JSON.stringify(message));
  return true;
}

function receive(message) {
  switch (message.type) {
  case 'welcome':
    if (epoch && message.epoch !== epoch) {
      addLine({kind: 'gap', text: 'The relay has restarted.'});
      lastId = 0;  // the new run's ids start again
    }
    epoch = message.epoch;
    may = message.may || {};
    commands = message.commands || [];
    $('command-form').hidden = !may.command;
    break;
  case 'lines':
    if (message.gap) addLine({kind: 'gap', text: 'Some lines were missed while away.'});
    for (const line of message.lines) {
      if (line.id <= lastId) continue;
      lastId = line.id;
      addLine(line);
    }
    break;
  case 'greeting':
    for (const text of message.lines) addLine({kind: 'server replayed', text});
    break;
  case 'note': addLine({kind: 'note', text: message.text}); break;
  case 'status': showStatus(message); break;
  case 'admins': showAdmins(message.admins); break;
  case 'ended':
    ended = true;
    leave(message.why);
    break;
  }
}

function addLine(line) {
  const view = $('console');
  const atBottom = view.scrollHeight - view.scrollTop - view.clientHeight < 4;
  const item = document.createElement('p');
  item.className = `line ${line.kind}`;
  if (line.id) item.dataset.id = line.id;
  item.textContent = line.kind === 'admin' ? `${line.from}: ${line.text}` : line.text;
  view.append(item);
  while (view.childElementCount > MaxLines) view.firstElementChild.remove();
  if (atBottom) view.scrollTop = view.scrollHeight;
}

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  row.append(td);
  return td;
}

function showStatus(status) {
  const parts = [status.map, status.mode, status.time, status.limit].filter((part) => part);
  $('status-line').textContent = (status.up ? '' : 'Held, the server is unreachable. ') + parts.join(' · ');
  $('teams').textContent = status.teams.join(' · ');
  const body = $('players').tBodies[0];
  body.replaceChildren();
  for (const player of status.players) {
    const row = document.createElement('tr');
    cell(row, player.name);
    cell(row, String(player.score));
    cell(row, String(player.deaths), 'wide');
    cell(row, String(player.ping));
    cell(row, player.team, 'wide');
    cell(row, player.ip, 'wide ip');
    const actions = cell(row, '', 'actions');
    for (const [action, about] of Object.entries(Actions)) {
      if (!may[action]) continue;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = action;
      button.textContent = about.label;
      button.setAttribute('aria-label', `${about.label} ${player.name}`);
      button.addEventListener('click', () => ask(action, player.name));
      actions.append(button);
    }
    body.append(row);
  }
  players = status.players.map((player) => player.name);
}

function ask(action, name) {
  const about = Actions[action];
  pending = {action, name};
  $('confirm-text').textContent = about.question(name);
  $('confirm-yes').textContent = about.label;
  $('confirm-error').textContent = '';
  for (const field of ['for', 'reason', 'note']) $(`field-${field}`).hidden = !about.fields.includes(field);
  for (const id of ['ban-for', 'ban-reason', 'note-text']) $(id).value = '';
  $('confirm').showModal();
  // Into the first field, else onto Cancel: Enter alone does nothing rash.
  const first = {for: 'ban-for', note: 'note-text'}[about.fields[0]];
  $(first || 'confirm-no').focus();
}

// Why the dialog's fields cannot go as they are, or ''. The relay says the
// same; the page says it before anything is sent.
function fieldsProblem(action, fields) {
  const quoted = action === 'ban' ? ['Reason', fields.reason] : ['Note', fields.note];
  if (quoted[1].includes('"')) {
    return `${quoted[0]}: a double quote (") cannot be sent; the relay's commands end their texts there.`;
  }
  if (action === 'ban' && fields.for && !SpanPattern.test(fields.for)) {
    return 'Duration: minutes to weeks, such as 30m, 2h, 7d, 1d12h; empty: until lifted.';
  }
  if (action === 'note' && !fields.note.trim()) return 'Note: write the note first.';
  return '';
}

$('confirm-form').addEventListener('submit', (event) => {
  event.preventDefault();
  if (!pending) return;
  const fields = {for: $('ban-for').value.trim(), reason: $('ban-reason').value, note: $('note-text').value};
  const problem = fieldsProblem(pending.action, fields);
  if (problem) {
    $('confirm-error').textContent = problem;
    return;
  }
  const message = {type: 'player', action: pending.action, player: pending.name};
  if (pending.action === 'ban') Object.assign(message, {for: fields.for, reason: fields.reason});
  if (pending.action === 'note') message.note = fields.note;
  if (!send(message)) {
    $('confirm-error').textContent = 'Not sent, the page is not connected.';
    return;
  }
  $('confirm').close();
});

$('confirm-no').addEventListener('click', () => $('confirm').close());

// Back to the button that asked, or, when the row has gone meanwhile, to
// the command line.
$('confirm').addEventListener('close', () => {
  const asked = pending;
  pending = null;
  if (!asked) return;
  const label = `${Actions[asked.action].label} ${asked.name}`;
  const again = Array.from($('players').querySelectorAll('button'))
    .find((button) => button.getAttribute('aria-label') === label);
  (again || (may.command ? $('command') : $('refresh'))).focus();
});

function showAdmins(admins) {
  const list = $('admins');
  list.replaceChildren();
  for (const admin of admins) {
    const item = document.createElement('li');
    item.textContent = `${admin.name} (${admin.role}, ${admin.via})`;
    list.append(item);
  }
}

$('refresh').addEventListener('click', () => send({type: 'refresh'}));

// Asked for, not pushed: rows change under the reader's finger only when
// the reader wants them to.
let autoRefresh = null;
$('auto').addEventListener('change', () => {
  clearInterval(autoRefresh);
  autoRefresh = $('auto').checked ? setInterval(() => send({type: 'refresh'}), AutoRefreshMs) : null;
});

$('command-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const input = $('command');
  const line = input.value;
  if (!line.trim()) return;
  if (!send({type: 'command', line})) {
    addLine({kind: 'note', text: `Not sent, the page is not connected: ${line}`});
    return;
  }
  completing = null;
  $('completions').textContent = '';
  if (history[history.length - 1] !== line) history.push(line);
  if (history.length > MaxHistory) history.shift();
  historyAt = history.length;
  input.value = '';
});

$('command').addEventListener('keydown', (event) => {
  if (event.key === 'Tab' && !event.shiftKey && !event.altKey && !event.ctrlKey && complete()) {
    event.preventDefault();
    return;
  }
  if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
  if (!history.length) return;
  event.preventDefault();
  historyAt = event.key === 'ArrowUp' ? Math.max(0, historyAt - 1) : Math.min(history.length, historyAt + 1);
  $('command').value = historyAt < history.length ? history[historyAt] : '';
});

$('command').addEventListener('input', () => {
  completing = null;
  $('completions').textContent = '';
});

// What the text before the caret may become: the longest tail that starts
// a word and starts a known command (only at the line's start) or a
// player's name; names may hold blanks, so every word start is tried.
function completionsOf(text) {
  for (let start = 0; start <= text.length; start++) {
    if (start > 0 && text[start - 1] !== ' ') continue;
    const tail = text.slice(start).toLowerCase();
    const pool = start === 0 ? commands.concat(players) : players;
    const matches = pool.filter((word) => word.length > tail.length && word.toLowerCase().startsWith(tail));
    if (matches.length) return {start, matches: [...new Set(matches)]};
  }
  return null;
}

// Tab: the first completion, and the next one at each Tab after. False
// when there is nothing to complete, so that Tab moves on as usual and the
// field never holds the focus captive.
function complete() {
  const input = $('command');
  // A lone completion ("/kick ") is built on by the next Tab (the names).
  if (completing && input.value === completing.value && completing.matches.length > 1) {
    completing.index = (completing.index + 1) % completing.matches.length;
  } else {
    const caret = input.selectionEnd ?? input.value.length;
    const before = input.value.slice(0, caret);
    if (!before) return false;
    const found = completionsOf(before);
    if (!found) return false;
    completing = {...found, index: 0, head: before.slice(0, found.start), rest: input.value.slice(caret)};
  }
  const word = completing.matches[completing.index];
  input.value = completing.head + word + completing.rest;
  const caret = completing.head.length + word.length;
  input.setSelectionRange(caret, caret);
  completing.value = input.value;
  const shown = completing.matches.slice(0, MostCompletionsShown).join(' · ');
  const more = completing.matches.length > MostCompletionsShown ? ' …' : '';
  $('completions').textContent = completing.matches.length > 1
    ? `${completing.index + 1} of ${completing.matches.length}: ${shown}${more}` : '';
  return true;
}

start();
