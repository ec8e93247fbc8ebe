// SPDX-License-Identifier: MIT
// Types into a release-notes tab that already holds 500 characters, on a shown editor, and
// times each key from the key press until the posted layout and paint work is done: the
// counter and the slot plan are recomputed on every key. Prints figures; it checks nothing.
#include "core/project/scanner.h"
#include "core/store/settings.h"
#include "ui/theme.h"
#include "ui/whatsnew_editor.h"

#include "bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

constexpr int KEYS = 200;
constexpr int START_LEN = 500;

void put(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Five bullet lines of plain words, START_LEN characters in all.
QByteArray notes_text()
{
    QString text;
    const QString line = u"• Yangi: qidiruv filtri va hisobot eksporti tezlashtirildi, ro'yxat yuklanishi"_s;
    while (text.size() < START_LEN)
        text += line + u'\n';
    return text.left(START_LEN).toUtf8();
}

void type_key(QWidget* target, QChar c)
{
    const QString text(c);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::apply_theme(&app, u"light"_s);

    QTemporaryDir root;
    const QString folder = root.filePath(u"distribution/whatsnew"_s);
    QDir().mkpath(folder);
    put(folder + u"/whatsnew-uz"_s, notes_text());
    put(folder + u"/whatsnew-ru-RU"_s, "Yangi versiya: tezroq va barqarorroq.\n");
    put(folder + u"/whatsnew-en-US"_s, "New: search filters.\n");

    core::Settings settings;
    ui::WhatsNewEditor editor(settings);
    editor.resize(900, 600);
    editor.show();
    core::AppInfo info(u"demo"_s, u"Demo"_s, u"flutter"_s, root.path());
    editor.load_for(info);
    QCoreApplication::processEvents();

    QPlainTextEdit* edit = editor.lang_tabs.front()->edit;
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();

    std::vector<double> ms;
    ms.reserve(KEYS);
    QElapsedTimer timer;
    for (int i = 0; i < KEYS; ++i) {
        timer.start();
        type_key(edit, i % 12 == 11 ? u' ' : QChar(char16_t(u'a' + i % 26)));
        QCoreApplication::processEvents();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }

    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / KEYS;
    std::sort(ms.begin(), ms.end());
    std::printf("typing into a tab of %d characters, %d keys (counter and plan on every key)\n", START_LEN, KEYS);
    std::printf("per key: median %.3f ms, mean %.3f ms, 95th %.3f ms, worst %.3f ms (goal: under 5 ms)\n", ms[KEYS / 2],
        mean, ms[KEYS * 95 / 100], ms.back());
    std::printf("final counter: %s\n", qPrintable(editor.lang_tabs.front()->counter->text()));
    std::printf("peak memory: %.1f MiB\n", bench::peak_rss_mib());
    return 0;
}
