// SPDX-License-Identifier: MIT
#pragma once

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QString>

class QBoxLayout;
class QCheckBox;
class QDialog;
class QPushButton;
class QWidget;

namespace ferrowick::core {
class Cipher;
struct ConfirmPlan;
struct FlowOffer;
enum class Tone;
}

// Pieces that several of the dialogs build alike.
namespace ferrowick::ui::dialogs_detail {

// The "..." button beside a path field: 34 pixels wide, without the stylesheet's side padding,
// which alone would leave no room for the dots.
QPushButton* _dots_button(const QString& object_name);

struct _ButtonRow {
    QDialogButtonBox* box = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

// A button box of ok_kind and Cancel with the given texts and object names.
_ButtonRow _ok_cancel(QDialogButtonBox::StandardButton ok_kind, const QString& ok_text, const QString& ok_name,
    const QString& cancel_text, const QString& cancel_name);

// The colour of a plan's tone in the active palette; empty for plain text.
QString _tone_colour(core::Tone tone);

// The end of a confirmation before Play, added to layout from the plan: its notes (the
// managed-publishing reminder, the staged note, the production warning, the warning of a real
// change), the tick box and the OK button it unlocks; OK and Cancel close the dialog.
struct _ConfirmEnd {
    QCheckBox* ack = nullptr;
    QPushButton* ok = nullptr;
};
_ConfirmEnd _confirm_end(QDialog* dialog, QBoxLayout* layout, const core::ConfirmPlan& plan);

// The one button that sends the same release (or listing) again as Play wants it, beside
// "Yopish"; true when it was clicked.
bool _take_offer(QWidget* parent, const core::FlowOffer& offer);

// The busy cursor while it lives, for a call that may wait on the desktop's keyring.
class _BusyCursor {
public:
    _BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~_BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    _BusyCursor(const _BusyCursor&) = delete;
    _BusyCursor& operator=(const _BusyCursor&) = delete;
};

// How the secret file is sealed, to follow "Sirlar ..." / "... shifrlanib": by the cipher in use,
// or without one by the platform's default ("Windows DPAPI bilan", "tizimning kalitlar ombori
// (Secret Service)dagi kalit bilan", ...).
QString _sealing_text(const core::Cipher* cipher);

} // namespace ferrowick::ui::dialogs_detail
