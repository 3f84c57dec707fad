// The page's two dictionaries, the one-time choice between them, and the
// placeholder substitution that every screen uses.

const en = {
  windowTitle: 'NimboCrest Setup',
  updateWindowTitle: 'NimboCrest Update',
  welcome: {
    versionChip: 'Version {version}',
    upgradeChip: 'Update {from} → {to}',
    lead: 'Fast and secure VPN client. Setup takes less than a minute.',
    features: ['Smart traffic routing', 'Per-app split tunneling', 'System-wide TUN mode'],
    installDir: 'Install location',
    change: 'Change',
    required: 'Requires {size}',
    free: '{size} free',
    notEnough: 'not enough space',
    shortcut: 'Desktop shortcut',
    method: 'Install method',
    install: 'Install',
    upgrade: 'Update',
  },
  progress: {
    title: 'Installing NimboCrest',
    preparing: 'Preparing package…',
    elevating: 'Confirm the administrator prompt',
    steps: ['Unpack', 'Files', 'Network core', 'Shortcuts'],
    statuses: [
      'Unpacking files…',
      'Copying components…',
      'Configuring network core…',
      'Creating shortcuts and protocol…',
    ],
    hint: 'Keep this window open until setup finishes',
    linuxSteps: ['Download', 'Verify', 'Install', 'Shortcuts'],
    linuxStatuses: {
      preparing: 'Detecting your system…',
      downloading: 'Downloading package…',
      verifying: 'Verifying checksum…',
      elevating: 'Confirm the install with your password',
      installing: 'Installing package…',
    },
  },
  complete: {
    title: 'All set!',
    text: 'NimboCrest is installed and ready to go.',
    userInstall: 'System install was cancelled — NimboCrest was installed for the current user.',
    launch: 'Launch NimboCrest',
    close: 'Close',
  },
  failure: {
    title: 'Setup did not finish',
    updateTitle: 'Update was not installed',
    elevation: 'Administrator permission is required to install the app.',
    aborted: 'Setup was interrupted.',
    payload: 'The setup package is damaged. Download the installer again.',
    launch: 'Setup could not be started.',
    exit: 'The installer failed. Close NimboCrest and try again.',
    network: 'Could not download NimboCrest. Check your internet connection.',
    retry: 'Try again',
    close: 'Close',
  },
  update: {
    eyebrow: 'Updating',
    preparing: 'Preparing update…',
    elevating: 'Confirm the administrator prompt',
    installing: 'Installing the new version…',
    done: 'Done. Launching NimboCrest…',
  },
  // Never shown: names and states given to assistive technology only.
  accessible: {
    minimize: 'Minimize',
    close: 'Close',
    stepDone: 'done',
  },
};

const ru = {
  windowTitle: 'Установка NimboCrest',
  updateWindowTitle: 'Обновление NimboCrest',
  welcome: {
    versionChip: 'Версия {version}',
    upgradeChip: 'Обновление {from} → {to}',
    lead: 'Быстрый и защищённый VPN-клиент. Установка займёт меньше минуты.',
    features: [
      'Умная маршрутизация трафика',
      'Раздельное туннелирование приложений',
      'TUN-режим для всей системы',
    ],
    installDir: 'Папка установки',
    change: 'Изменить',
    required: 'Нужно {size}',
    free: 'свободно {size}',
    notEnough: 'недостаточно места',
    shortcut: 'Ярлык на рабочем столе',
    method: 'Способ установки',
    install: 'Установить',
    upgrade: 'Обновить',
  },
  progress: {
    title: 'Устанавливаем NimboCrest',
    preparing: 'Подготовка пакета…',
    elevating: 'Подтвердите запрос прав администратора',
    steps: ['Распаковка', 'Файлы', 'Сетевое ядро', 'Ярлыки'],
    statuses: [
      'Распаковка файлов…',
      'Копирование компонентов…',
      'Настройка сетевого ядра…',
      'Создание ярлыков и протокола…',
    ],
    hint: 'Не закрывайте окно до завершения установки',
    linuxSteps: ['Загрузка', 'Проверка', 'Установка', 'Ярлыки'],
    linuxStatuses: {
      preparing: 'Определяем систему…',
      downloading: 'Загружаем пакет…',
      verifying: 'Проверяем контрольную сумму…',
      elevating: 'Подтвердите установку паролем',
      installing: 'Устанавливаем пакет…',
    },
  },
  complete: {
    title: 'Готово!',
    text: 'NimboCrest установлен и готов к работе.',
    userInstall: 'Системная установка отменена — NimboCrest установлен для текущего пользователя.',
    launch: 'Запустить NimboCrest',
    close: 'Закрыть',
  },
  failure: {
    title: 'Установка не завершена',
    updateTitle: 'Обновление не установлено',
    elevation: 'Без прав администратора установить приложение не получится.',
    aborted: 'Установка была прервана.',
    payload: 'Пакет установки повреждён. Скачайте установщик заново.',
    launch: 'Не удалось запустить установку.',
    exit: 'Установщик завершился с ошибкой. Закройте NimboCrest и повторите.',
    network: 'Не удалось загрузить NimboCrest. Проверьте подключение к интернету.',
    retry: 'Повторить',
    close: 'Закрыть',
  },
  update: {
    eyebrow: 'Обновление',
    preparing: 'Подготовка обновления…',
    elevating: 'Подтвердите запрос прав администратора',
    installing: 'Устанавливаем новую версию…',
    done: 'Готово. Запускаем NimboCrest…',
  },
  accessible: {
    minimize: 'Свернуть',
    close: 'Закрыть',
    stepDone: 'выполнено',
  },
};

function deepFreeze(value) {
  if (value && typeof value === 'object') {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

export const dictionaries = deepFreeze({ ru, en });

// Russian is the product's home language, so it also covers an unknown
// preference; every other language gets English.
export function chooseLanguage(preferred) {
  const tag = String(preferred || 'ru').toLowerCase();
  return tag.startsWith('ru') ? 'ru' : 'en';
}

export const language = chooseLanguage(
  typeof navigator !== 'undefined' ? navigator.language : '',
);

export const strings = dictionaries[language];

if (typeof document !== 'undefined') {
  document.documentElement.lang = language;
}

const PLACEHOLDER = /\{(\w+)\}/g;

// Replacement text is inserted as it is (no escaping, no second pass), so a
// caller may pass ready markup as a value.
export function format(template, values = {}) {
  const source = values ?? {};
  return String(template).replace(PLACEHOLDER, (_, key) => {
    const value = Object.prototype.hasOwnProperty.call(source, key) ? source[key] : undefined;
    return value === null || value === undefined ? '' : String(value);
  });
}
