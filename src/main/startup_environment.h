#pragma once

namespace setup_main {

// Turns off the web engine's DMA-BUF renderer unless the user already chose
// a value. Must run before any toolkit or engine start-up and before any
// other thread exists; programs started later inherit the setting.
void prepare_webview_environment();

// Removes SSLKEYLOGFILE: the TLS libraries honour it by writing every
// session's keys to that file, so whoever could set it (or read the file)
// could read and change what the download server sends. Must run before any
// connection is made.
void drop_tls_key_log();

// Removes the variables that would open the engine's remote inspector: it
// reaches into the page and through it every command. Only a build made for
// automated tests, started by its WebDriver server, keeps them.
void close_remote_inspector();

// The refusal, on standard error: the program cannot run here.
void write_refusal();

// On standard error: the page kept crashing, so the program gave up.
void write_page_crash_message();

} // namespace setup_main
