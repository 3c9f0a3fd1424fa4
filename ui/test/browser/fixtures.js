// Small records of the shell's answers for the browser tests.
export const MARK = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="24 8 74 98" role="img" '
  + 'aria-label="QMW Launcher"><path fill-rule="evenodd" fill="#c9a24a" '
  + 'd="M61 8c20 0 37 17 37 37 0 14-8 26-19 32l19 29H76L62 84h-1c-20 0-37-17-37-37S41 8 61 8zm0 18a19 19 0 1 0 0 38 19 19 0 1 0 0-38z"/></svg>';

export function product(overrides = {}) {
  return {
    branding: {
      colors: { bg: '#121315', panel: '#1b1c1f', text: '#ece6d8', accent: '#c9a24a', accentInk: '#1a1406',
        highlight: '#e2c27a', parchment: '#ece6d8', parchmentInk: '#2b2418' },
      fonts: { heading: 'Fraunces', body: 'Inter' },
      logo: 'logo.svg',
      mark: 'mark.svg',
      tagline: 'Every game from Quillfen Marrowby Works, in one place.',
      welcome: 'Welcome back',
      welcomeNew: 'Welcome to the QMW Launcher',
    },
    copyright: '© Quillfen Marrowby Works',
    envPrefix: 'QMW',
    id: 'qmw',
    launcherName: 'QMW Launcher',
    legacy: { credentialService: 'Thornvale Launcher', game: 'thornvale', installerAppId: '{X}' },
    links: { account: '/account', help: '/help', signup: '/account/signup', studio: 'https://studio.example', support: '/support' },
    name: 'QMW Launcher',
    publisher: 'Quillfen Marrowby Works',
    studio: 'Quillfen Marrowby Works',
    version: '1.0.1',
    ...overrides,
  };
}

export function productAnswer(overrides = {}) {
  return { product: product(overrides), logo: '<svg></svg>', mark: MARK };
}

export function game(overrides = {}) {
  return {
    id: 'thornvale',
    state: 'released',
    sort: 0,
    name: 'Thornvale',
    studio: 'Quillfen Marrowby Works',
    tagline: 'A walled town at the edge of the fen.',
    site: 'https://thornvale.example',
    siteStaging: '',
    links: { site: '/', support: '/support', patchNotes: '/notes', news: '/news', store: '/store' },
    channels: [
      { id: 'release', label: 'Release', about: 'The build everyone plays.' },
      { id: 'beta', label: 'Beta', about: 'Next month\'s build, a little rough.' },
    ],
    build: { executables: ['Thornvale.exe'], prerequisites: null, passDataDirArg: null },
    folders: { data: 'Thornvale', defaultGame: 'Thornvale', saves: [] },
    contract: { formatPrefix: 'qmw', envPrefix: 'QMW' },
    releasePublicKey: 'k',
    theme: null,
    art: {},
    text: { notes: ['Mind the eels.', 'Bring a lantern.'] },
    legacy: null,
    you: { visible: true, install: true, tester: false, grade: 'player', channels: ['release', 'beta'] },
    ...overrides,
  };
}

export function gameView(gameOverrides = {}, overrides = {}) {
  const g = game(gameOverrides);
  return {
    game: g,
    channel: 'release',
    installDir: `/home/player/.local/share/QMW Launcher/Games/${g.name}`,
    customFolder: false,
    installedBuild: null,
    installed: false,
    freeBytes: 120000000000,
    canRollBack: false,
    ...overrides,
  };
}

export function installedView(gameOverrides = {}, overrides = {}) {
  return gameView(gameOverrides, { installed: true, installedBuild: 'tv-20250314', ...overrides });
}

export function view(overrides = {}) {
  return {
    environment: 'production',
    version: '1.0.1',
    signedIn: true,
    offline: false,
    bandwidthLimit: 0,
    autoUpdate: false,
    lastGame: null,
    dataDir: '/home/player/.local/share/QMW Launcher',
    libraryDir: '/home/player/.local/share/QMW Launcher/Games',
    games: [gameView()],
    busy: null,
    running: null,
    legacyLauncher: false,
    ...overrides,
  };
}

export function status(email = 'wren@example.com', displayName = 'Wren') {
  return { account: { id: 'a1', email, displayName, verified: true }, grade: 'player', channels: ['release'], expiresAt: null };
}

export function check(overrides = {}) {
  return { channel: 'release', build: 'tv-20250314', installed: null, needed: false, total_bytes: 0, notes: '', ...overrides };
}

// Answers of a quiet signed-in start: one game, no launcher update.
export function baseAnswers(overrides = {}) {
  const v = overrides.view || view();
  return {
    get_product: productAnswer(),
    get_view: v,
    refresh: v,
    check_launcher_update: null,
    server_status: status(),
    news: [],
    check_update: check(),
    save_game_settings: v,
    ...Object.fromEntries(Object.entries(overrides).filter(([k]) => k !== 'view')),
  };
}

export function progress(overrides = {}) {
  return { phase: 'downloading', build: 'tv-20250402', done_bytes: 0, total_bytes: 0, files_done: 0, files_total: 0,
    bytes_per_second: 0, downloaded_bytes: 0, message: '', ...overrides };
}
