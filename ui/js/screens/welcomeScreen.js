// The first screen of an installation: version, install location with its
// disk space, install method, shortcut option and the install button.

import { bridge } from '../bridge.js';
import { strings, format } from '../i18n.js';
import { escapeHtml, formatBytes } from '../format.js';
import { icons } from '../components/icons.js';
import { orbMarkup, bindOrb } from '../components/orb.js';

const FEATURE_ICONS = ['route', 'split', 'shield'];

const present = (text) => text !== null && text !== undefined && text !== '';

export function chipText(context) {
  const { installedVersion, version } = context;
  if (present(installedVersion) && installedVersion !== version) {
    return format(strings.welcome.upgradeChip, { from: installedVersion, to: version });
  }
  return format(strings.welcome.versionChip, { version });
}

// The disk line is the one text built as markup: the required size sits in a
// <strong> and the warning in a span. Every piece of text in it is escaped.
export function diskMarkup(requiredBytes, freeBytes) {
  const required = format(escapeHtml(strings.welcome.required), {
    size: `<strong>${escapeHtml(formatBytes(requiredBytes))}</strong>`,
  });
  if (freeBytes === null || freeBytes === undefined) return required;
  const free =
    freeBytes > requiredBytes
      ? escapeHtml(format(strings.welcome.free, { size: formatBytes(freeBytes) }))
      : `<span class="is-warning">${escapeHtml(strings.welcome.notEnough)}</span>`;
  return `${required} · ${free}`;
}

export function installBlocked(requiredBytes, freeBytes) {
  return freeBytes !== null && freeBytes !== undefined && freeBytes <= requiredBytes;
}

const delay = (step) => ` style="--delay: ${step}"`;

function markup(context, chip, actionLabel) {
  const t = strings.welcome;
  const features = t.features
    .map(
      (text, index) => `
        <li class="feature reveal"${delay(4 + index)}>
          <span class="feature__icon">${icons[FEATURE_ICONS[index]]}</span>
          <span class="feature__text">${escapeHtml(text)}</span>
        </li>`,
    )
    .join('');
  const change = context.directoryLocked
    ? ''
    : `<button type="button" class="button button--ghost button--small" data-change>${escapeHtml(t.change)}</button>`;
  const method = present(context.methodLabel)
    ? `<div class="method">
         <span class="field__label">${escapeHtml(t.method)}</span>
         <span class="method__value">${icons.package}<span class="method__text">${escapeHtml(context.methodLabel)}</span></span>
       </div>`
    : '';

  return `
    <section class="screen screen--welcome">
      <div class="welcome__hero reveal">${orbMarkup()}</div>
      <div class="welcome__panel">
        <div class="welcome__heading">
          <span class="chip reveal"${delay(0)}><span class="chip__dot"></span>${escapeHtml(chip)}</span>
          <h1 class="title reveal"${delay(1)} tabindex="-1" data-screen-focus><b>Nimbo</b><span class="title__accent">Crest</span></h1>
          <p class="lead reveal"${delay(2)}>${escapeHtml(t.lead)}</p>
        </div>
        <ul class="features">${features}</ul>
        <div class="welcome__options reveal"${delay(7)}>
          <div class="field">
            <span class="field__label" id="welcome-dir-label">${escapeHtml(t.installDir)}</span>
            <div class="field__row">
              <span class="field__icon">${icons.folder}</span>
              <span class="field__value" data-dir aria-labelledby="welcome-dir-label"></span>
              ${change}
            </div>
            <div class="field__meta" data-disk></div>
          </div>
          ${method}
          <label class="toggle">
            <input type="checkbox" class="toggle__input" data-shortcut checked>
            <span class="toggle__track"><span class="toggle__thumb"></span></span>
            <span class="toggle__text">${escapeHtml(t.shortcut)}</span>
          </label>
        </div>
        <div class="welcome__actions reveal"${delay(8)}>
          <button type="button" class="button button--primary button--large" data-install>
            <span>${escapeHtml(actionLabel)}</span><span class="button__icon">${icons.arrow}</span>
          </button>
        </div>
      </div>
    </section>`;
}

export function renderWelcomeScreen(stage, context, { onInstall }) {
  const actionLabel = present(context.installedVersion) ? strings.welcome.upgrade : strings.welcome.install;
  const root = stage.show(markup(context, chipText(context), actionLabel));
  // The hero's orb only idles; binding it draws its glow.
  bindOrb(root);

  const dirElement = root.querySelector('[data-dir]');
  const diskElement = root.querySelector('[data-disk]');
  const installButton = root.querySelector('[data-install]');
  const changeButton = root.querySelector('[data-change]');
  const shortcut = root.querySelector('[data-shortcut]');

  let directory = String(context.installDir ?? '');

  function renderDirectory(freeBytes) {
    dirElement.textContent = directory;
    dirElement.title = directory;
    diskElement.innerHTML = diskMarkup(context.requiredBytes, freeBytes);
    installButton.disabled = installBlocked(context.requiredBytes, freeBytes);
  }

  renderDirectory(context.freeBytes);

  if (changeButton) {
    // Only the newest pick may update the screen, and the chosen folder
    // becomes the one the install button sends only together with the
    // screen showing it, so the two can never disagree.
    let pick = 0;
    changeButton.addEventListener('click', async () => {
      const thisPick = ++pick;
      let chosen;
      try {
        chosen = await bridge.chooseInstallDir(directory);
      } catch {
        return; // the picker could not be shown: keep everything as it was
      }
      if (chosen === null || chosen === undefined || chosen === '' || thisPick !== pick) return;
      let freeBytes;
      try {
        freeBytes = await bridge.freeSpace(chosen);
      } catch {
        freeBytes = null; // unknown, exactly like a null answer
      }
      if (thisPick !== pick) return;
      directory = String(chosen);
      dirElement.classList.remove('is-changed');
      void dirElement.offsetWidth;
      dirElement.classList.add('is-changed');
      renderDirectory(freeBytes);
    });
  }

  installButton.addEventListener('click', () => {
    onInstall({ installDir: directory, desktopShortcut: shortcut.checked });
  });
}
