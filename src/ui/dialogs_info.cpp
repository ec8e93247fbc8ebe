// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"
#include "ui/dialogs_p.h"

#include "core/base/paths.h"
#include "core/release/release.h"
#include "core/store/history.h"
#include "ui/prompt.h"
#include "ui/theme.h"
#include "version.h"

#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

// Builds the history, error and track dialogs and the about box, together with the clipboard
// helper. Each dialog is put together whole in its constructor from the small label, button and
// table builders, with its colours read from T at that moment. What a button needs later is copied
// into its handler, so a dialog does not depend on the caller's arguments staying alive. Close
// buttons reject; of the handlers here only the version code button accepts, after storing the
// code that chosen_code() hands back.
QLabel* _plain_info(const QString& text, const QString& colour)
{
    QLabel* label = info_label(text, colour);
    // Left on its automatic setting, a QLabel renders text that looks like HTML as rich text;
    // these labels show theirs literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* _button(const QString& text, const QString& name, bool accent = false)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    if (accent)
        button->setProperty("accent", true);
    return button;
}

// The row count is fixed here and the caller fills the cells. New items are editable by default,
// so switching off the edit triggers is what keeps these tables read-only.
QTableWidget* _table(const QStringList& headers, int rows)
{
    auto* table = new QTableWidget(rows, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    return table;
}

// Version "1.2.3" with code 45 gives "1.2.3+45"; a code of 0 counts as none and gives "1.2.3"
// alone. Both values go through one arg() call, so a percent sign in the version is not taken for
// a placeholder.
QString _version_cell(const core::Entry& entry)
{
    if (entry.version_code == 0)
        return entry.version;
    return u"%1+%2"_s.arg(entry.version, QString::number(entry.version_code));
}

} // namespace

HistoryDialog::HistoryDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(u"Relizlar tarixi"_s);
    resize(960, 520);

    const QList<core::Entry> entries = core::history::load(300);

    auto* layout = new QVBoxLayout(this);
    auto* table
        = _table({ u"Sana"_s, u"Ilova"_s, u"Versiya"_s, u"Amal"_s, u"Format"_s, u"Track"_s, u"Natija"_s, u"Izoh"_s },
            static_cast<int>(entries.size()));
    table->setObjectName(u"table"_s);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    for (int row = 0; row < entries.size(); ++row) {
        const core::Entry& entry = entries.at(row);
        QString message = entry.message;
        // Line breaks become spaces before the text is cut to 160, so a message of several lines
        // still fits one table line.
        message.replace(u'\n', u' ');
        const QStringList cells = { entry.when(), entry.app_name, _version_cell(entry), entry.action, entry.fmt,
            entry.track, entry.status_text(), core::first_code_points(message, 160) };
        for (int column = 0; column < cells.size(); ++column)
            table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
        // Column 6 is the outcome. Its item exists only after the inner loop has run, and the
        // index must follow if the order of cells or headers changes.
        table->item(row, 6)->setForeground(QColor(entry.ok ? T->ok : T->err));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);

    if (entries.isEmpty()) {
        auto* empty = _plain_info(u"Hali yozuv yo'q."_s, T->muted);
        empty->setObjectName(u"empty_label"_s);
        layout->addWidget(empty);
    }

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* open_folder = _button(u"Jurnal papkasini ochish"_s, u"btn_open_folder"_s);
    auto* close = _button(u"Yopish"_s, u"btn_close"_s);
    row->addWidget(open_folder);
    row->addWidget(close);
    layout->addLayout(row);

    // The handler opens the folder that holds the history file, not the file itself.
    connect(open_folder, &QPushButton::clicked, this,
        [] { prompt::open_url(QUrl::fromLocalFile(QFileInfo(core::history_file()).absolutePath())); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// The summary is shown in full and copied unchanged by the copy button. The hint and the log
// button appear only when there is something behind them.
ErrorDialog::ErrorDialog(const QString& title, const QString& summary, const QString& hint,
    const std::optional<QString>& log_path, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setMinimumWidth(760);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title);
    heading->setObjectName(u"heading"_s);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setStyleSheet(u"color: %1; font-size: 16px; font-weight: 700;"_s.arg(T->err));
    layout->addWidget(heading);

    if (!hint.isEmpty()) {
        auto* hint_label = _plain_info(hint, T->warn);
        hint_label->setObjectName(u"hint_label"_s);
        layout->addWidget(hint_label);
    }

    auto* text = new QPlainTextEdit;
    text->setObjectName(u"summary"_s);
    text->setReadOnly(true);
    QFont font(u"Consolas"_s, 10);
    // Where Consolas is not installed, the hint makes Qt look for another fixed-width font, which
    // keeps columns in tool output aligned.
    font.setStyleHint(QFont::TypeWriter);
    text->setFont(font);
    text->setMinimumHeight(260);
    text->setPlainText(summary);
    layout->addWidget(text);

    auto* row = new QHBoxLayout;
    // Tested once, while the dialog is built: without a path, or with one that is not an existing
    // file, the button is left out.
    if (log_path && QFileInfo(*log_path).isFile()) {
        auto* open_log = _button(u"To'liq logni ochish"_s, u"btn_open_log"_s);
        const QString path = *log_path;
        connect(open_log, &QPushButton::clicked, this, [path] { prompt::open_url(QUrl::fromLocalFile(path)); });
        row->addWidget(open_log);
    }
    auto* copy = _button(u"Nusxalash"_s, u"btn_copy"_s);
    connect(copy, &QPushButton::clicked, this, [summary] { _copy(summary); });
    row->addWidget(copy);
    row->addStretch(1);
    auto* close = _button(u"Yopish"_s, u"btn_close"_s, true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    layout->addLayout(row);
}

TracksDialog::TracksDialog(const QString& package, const std::vector<core::TrackReleases>& tracks,
    std::optional<qint64> next_code, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(u"Play holati — "_s + package);
    setMinimumWidth(560);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_plain_info(u"READ-ONLY tekshiruv — hech narsa o'zgartirilmadi."_s, T->ok));

    std::vector<std::pair<QString, std::optional<core::ReleaseInfo>>> rows;
    for (const core::TrackReleases& track : tracks) {
        if (track.releases.empty())
            rows.emplace_back(track.track, std::nullopt);
        for (const core::ReleaseInfo& release : track.releases)
            rows.emplace_back(track.track, release);
    }
    auto* table
        = _table({ u"Track"_s, u"versionCode'lar"_s, u"Status"_s, u"Tarqatish"_s }, static_cast<int>(rows.size()));
    table->setObjectName(u"table"_s);
    const qint64 highest = core::highest_code(tracks); // 0: none
    const QString dash = u"—"_s;
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const auto& [track, release] = rows.at(static_cast<std::size_t>(row));
        QStringList codes;
        if (release)
            for (const qint64 code : release->version_codes)
                codes << QString::number(code);
        table->setItem(row, 0, new QTableWidgetItem(track));
        table->setItem(row, 1, new QTableWidgetItem(codes.isEmpty() ? dash : codes.join(u", "_s)));
        table->setItem(row, 2, new QTableWidgetItem(release && !release->status.isEmpty() ? release->status : dash));
        table->setItem(row, 3, new QTableWidgetItem(release ? core::percent_text(*release) : dash));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);

    auto* row = new QHBoxLayout;
    if (next_code) {
        auto* highest_label = _plain_info(u"Play'dagi eng katta versionCode (barcha track'lar): %1"_s.arg(
                                              highest > 0 ? QString::number(highest) : u"—"_s),
            T->text);
        highest_label->setObjectName(u"highest_label"_s);
        layout->addWidget(highest_label);
        layout->addWidget(_plain_info(u"Tugma shu kodni paneldagi versionCode maydoniga qo'yadi; faylga faqat "
                                      u"\"Faylga yozish\" bosilganda yoziladi."_s,
            T->muted));
        const qint64 code = *next_code;
        auto* use_code = _button(u"versionCode := %1"_s.arg(code), u"btn_next_code"_s);
        connect(use_code, &QPushButton::clicked, this, [this, code] {
            m_chosen = code;
            accept();
        });
        row->addWidget(use_code);
    }
    row->addStretch(1);
    auto* close = _button(u"Yopish"_s, u"btn_close"_s, true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    layout->addLayout(row);
}

void _copy(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

// Without a store the sealing text describes the platform's default instead of the cipher in use.
void show_about(QWidget* parent, const core::SecretStore* store)
{
    const QString name = QString::fromLatin1(APP_NAME);
    // The box renders rich text, so each inserted value is escaped; a folder name containing "&"
    // or "<" would otherwise be read as markup. One arg() call fills all four places, so "%1"
    // inside a path stays as it is.
    const QString text
        = u"<b>%1</b> v%2<br><br>"
          u"Flutter/Expo ilovalarini qurib Google Play'ga yuklovchi desktop vosita.<br><br>"
          u"Ma'lumotlar: <code>%3</code><br>"
          u"Sirlar %4 shifrlangan."_s.arg(name.toHtmlEscaped(), QString::fromLatin1(APP_VERSION).toHtmlEscaped(),
              QDir::toNativeSeparators(core::app_data_dir()).toHtmlEscaped(),
              dialogs_detail::_sealing_text(store ? &store->cipher() : nullptr).toHtmlEscaped());
    QMessageBox box(QMessageBox::Information, u"%1 haqida"_s.arg(name), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::RichText);
    prompt::exec(box);
}

} // namespace ferrowick::ui
