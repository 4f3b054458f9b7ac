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

const $ = (id) => document.getElementById(id);
let session = null;  // {name, role, csrf}
let socket = null;
let lastId = 0;
let epoch = '';
let retryMs = RetryFirstMs;
let ended = false;
const history = [];
let historyAt = 0;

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
    if (epoch && message.epoch !== epoch) addLine({kind: 'gap', text: 'The relay has restarted.'});
    epoch = message.epoch;
    $('command-form').hidden = !message.may.command;
    document.body.classList.toggle('may-kick', message.may.kick);
    break;
  case 'lines':
    if (message.gap) addLine({kind: 'gap', text: 'Some lines were missed while away.'});
    for (const line of message.lines) {
      if (line.id <= lastId) continue;
      lastId = line.id;
      addLine(line);
    }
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
    const actions = cell(row, '');
    if (document.body.classList.contains('may-kick')) {
      const kick = document.createElement('button');
      kick.type = 'button';
      kick.textContent = 'Kick';
      kick.setAttribute('aria-label', `Kick ${player.name}`);
      kick.addEventListener('click', () => confirmKick(player.name));
      actions.append(kick);
    }
    body.append(row);
  }
}

function confirmKick(name) {
  const dialog = $('confirm');
  $('confirm-text').textContent = `Kick ${name}?`;
  dialog.returnValue = '';
  dialog.addEventListener('close', () => {
    if (dialog.returnValue === 'yes') send({type: 'kick', player: name});
  }, {once: true});
  dialog.showModal();
  $('confirm-no').focus();
}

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
  if (history[history.length - 1] !== line) history.push(line);
  if (history.length > MaxHistory) history.shift();
  historyAt = history.length;
  input.value = '';
});

$('command').addEventListener('keydown', (event) => {
  if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
  if (!history.length) return;
  event.preventDefault();
  historyAt = event.key === 'ArrowUp' ? Math.max(0, historyAt - 1) : Math.min(history.length, historyAt + 1);
  $('command').value = historyAt < history.length ? history[historyAt] : '';
});

start();
