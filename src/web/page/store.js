// SPDX-License-Identifier: GPL-3.0-or-later
// The store in the page: the log, the audit, a player's record and the
// bans, each read from the relay a page at a time (newest first; "More"
// asks for the page after the last one). Every text from the store goes in
// through textContent, never as markup.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const part = (name) => document.querySelector(`.store-form[data-part=${name}]`).closest('section');
  const parts = ['log', 'audit', 'player', 'bans'];
  // The next page of each part's last search: its parameters and cursor.
  const next = {};
  // Each part's newest request: an answer to an older one (a search asked
  // again, or made before a log out) arrives too late to be shown.
  const asked = {};
  const newRequest = (name) => (asked[name] = (asked[name] || 0) + 1);

  function said(section, text) { section.querySelector('.store-said').textContent = text; }

  function item(text, className) {
    const li = document.createElement('li');
    li.textContent = text;
    if (className) li.className = className;
    return li;
  }

  const describe = {
    log(row) {
      const from = row.source === 'admin' ? `${row.admin}: ` : '';
      return item(`${row.time} [${row.server}] ${from}${row.line}`, row.source === 'admin' ? 'admin' : '');
    },
    audit(row) {
      const where = row.address ? ` from ${row.address}` : '';
      return item(`${row.time} [${row.server}] ${row.event} ${row.admin}${where}: ${row.detail}`);
    },
    bans(row) { return item(banText(row)); },
  };

  function banText(ban) {
    let text = `#${ban.id} ${ban.name}`;
    if (ban.by_address) text += ban.address ? ` and ${ban.address}` : ' and the address last seen';
    if (ban.lifted_at) text += `, lifted by ${ban.lifted_by} ${ban.lifted_at}`;
    else if (!ban.active && ban.expires_at) text += `, expired ${ban.expires_at}`;
    else text += ban.expires_at ? `, until ${ban.expires_at}` : ', until lifted';
    text += `, by ${ban.created_by} ${ban.created_at}`;
    if (ban.source === 'server') text += ' (the server\'s own ban)';
    if (ban.reason) text += `: ${ban.reason}`;
    return text;
  }

  async function ask(path, params) {
    let answer;
    try {
      answer = await fetch(`${path}?${params}`, {credentials: 'same-origin'});
    } catch (error) {
      return {error: 'The relay cannot be reached.'};
    }
    const body = await answer.json().catch(() => ({}));
    if (!answer.ok) return {error: body.error || `The relay answered ${answer.status}.`};
    return body;
  }

  function paramsOf(name, form) {
    const params = new URLSearchParams();
    for (const input of form.querySelectorAll('input[name]')) {
      if (input.type === 'checkbox') {
        if (input.checked) params.set(input.name, '1');
      } else if (input.value.trim()) {
        params.set(input.name, input.value.trim());
      }
    }
    // The one text field is a pattern when the box says so.
    if (name === 'log' && $('log-pattern').checked && params.has('text')) {
      params.set('pattern', params.get('text'));
      params.delete('text');
    }
    return params;
  }

  async function page(name, params, fresh) {
    const section = part(name);
    const rows = section.querySelector('.store-rows');
    const more = section.querySelector('.store-more');
    more.disabled = true;
    said(section, 'Searching…');
    const mine = newRequest(name);
    const body = await ask(`api/${name}`, params);
    if (mine !== asked[name]) return;
    more.disabled = false;
    if (body.error) {
      said(section, body.error);
      return;
    }
    if (fresh) rows.replaceChildren();
    for (const row of body.rows) rows.append(describe[name](row));
    next[name] = body.next ? {params, before: body.next} : null;
    more.hidden = !body.next;
    const count = rows.childElementCount;
    said(section, count ? `${count} shown${body.next ? ', more older ones' : ''}.` : 'Nothing found.');
  }

  function list(record, heading, items) {
    const box = document.createElement('div');
    const title = document.createElement('h4');
    title.textContent = heading;
    const ul = document.createElement('ul');
    for (const text of items) ul.append(item(text));
    if (!items.length) ul.append(item('none'));
    box.append(title, ul);
    record.append(box);
  }

  async function player(form) {
    const section = part('player');
    const record = section.querySelector('.store-record');
    said(section, 'Searching…');
    const mine = newRequest('player');
    const body = await ask('api/player', paramsOf('player', form));
    if (mine !== asked.player) return;
    record.replaceChildren();
    if (body.error) {
      said(section, body.error);
      return;
    }
    const title = document.createElement('h3');
    title.textContent = `${body.name}, seen ${body.times_seen} times`;
    record.append(title);
    list(record, 'Servers', body.servers.map((s) =>
      `${s.server}: first ${s.first_seen}, last ${s.last_seen}${s.last_address ? ` from ${s.last_address}` : ''}, ` +
      `${s.times_seen} times`));
    if (!body.addresses_hidden) {
      list(record, 'Addresses', body.addresses.map((a) => `${a.address}: first ${a.first_seen}, last ${a.last_seen}`));
      list(record, 'Other names from those addresses',
        body.other_names.map((o) => `${o.name} from ${o.address}, last ${o.last_seen}`));
    }
    list(record, 'Kicks', body.kicks.map((k) => `${k.time} on ${k.server} by ${k.by}`));
    list(record, 'Bans', body.bans.map(banText));
    list(record, 'Notes', body.notes.map((n) => `${n.time} by ${n.by}: ${n.text}`));
    list(record, 'Watch', body.watch ? [`since ${body.watch.since} by ${body.watch.by}: ${body.watch.reason}`] : []);
    said(section, body.more.length ? `Only the first ones of: ${body.more.join(', ')}.` : '');
  }

  for (const name of parts) {
    const section = part(name);
    const form = section.querySelector('.store-form');
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      if (name === 'player') player(form);
      else page(name, paramsOf(name, form), true);
    });
    const more = section.querySelector('.store-more');
    if (more) {
      more.addEventListener('click', () => {
        const after = next[name];
        if (!after) return;
        const params = new URLSearchParams(after.params);
        params.set('before', after.before);
        page(name, params, false);
      });
    }
  }

  // Shown with the console, and only the parts the role may read.
  async function entered() {
    const store = $('store');
    const mine = newRequest('store');
    const may = await ask('api/store', '');
    if (mine !== asked.store) return;
    if (may.error) {
      store.hidden = true;
      return;
    }
    for (const name of parts) $(`store-${name}`).hidden = !may[name];
    $('bans-all').closest('label').hidden = !may.bans_all;
    for (const id of ['log-server', 'audit-server']) {
      if (!$(id).value) $(id).value = may.server;
    }
    store.hidden = !parts.some((name) => may[name]);
  }

  // What one user found is gone before the next logs in on the same page.
  function left() {
    $('store').hidden = true;
    newRequest('store');
    for (const name of parts) {
      const section = part(name);
      newRequest(name);
      next[name] = null;
      said(section, '');
      for (const box of section.querySelectorAll('.store-rows, .store-record')) box.replaceChildren();
      for (const more of section.querySelectorAll('.store-more')) more.hidden = true;
      section.querySelector('.store-form').reset();
    }
  }

  const view = $('console-view');
  new MutationObserver(() => {
    if (view.hidden) left();
    else entered();
  }).observe(view, {attributes: true, attributeFilter: ['hidden']});
})();
