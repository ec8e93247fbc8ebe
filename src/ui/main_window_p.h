// SPDX-License-Identifier: MIT
#pragma once

#include "ui/main_window.h"

#include <QString>

namespace ferrowick::ui {

// While it lives: the busy cursor and a status line saying that the desktop's keyring may be
// asking to be unlocked. Only the first read of the secret file (and every seal) reaches the
// keyring; once the entries are in memory this does nothing, so it never flickers.
class MainWindow::KeyringWait {
public:
    // writes: the call seals the file again, which always goes to the keyring.
    explicit KeyringWait(MainWindow* window, bool writes = false);
    ~KeyringWait();
    KeyringWait(const KeyringWait&) = delete;
    KeyringWait& operator=(const KeyringWait&) = delete;

private:
    MainWindow* m_window;
    bool m_active = false;
    QString m_previous;
};

// The result box of a change on Play: its message, and the way to the Play Console when the
// result names it.
void show_result_box(QWidget* parent, const core::PublishResult& result);

} // namespace ferrowick::ui
