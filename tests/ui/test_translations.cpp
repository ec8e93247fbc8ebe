// SPDX-License-Identifier: MIT
// Qt's own texts in the program's language: message box buttons, the context menus of text
// fields and the file dialog, from the translation built into the program.
#include "ui/translations.h"

#include "ui/ui_test_main.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

// The menu's texts without the shortcut that Qt appends after a tab.
QStringList texts_of(QMenu* menu)
{
    // section() keeps what stands before the first tab and returns the whole text when there is
    // none.
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(u'\t', 0, 0);
    return texts;
}

} // namespace

// Each test builds standard Qt widgets and compares their texts with the expected Uzbek ones. The
// translation is installed once in initTestCase, before any widget exists, because Qt looks up
// these texts while building a widget. If installing fails, the other tests are not run.
class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(ui::install_qt_translation()); }

    void message_box_buttons()
    {
        QMessageBox box(QMessageBox::Question, u"Savol"_s, u"Davom etilsinmi?"_s, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), u"&Ha"_s);
        QCOMPARE(box.button(QMessageBox::No)->text(), u"&Yo'q"_s);
        QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel | QDialogButtonBox::Close);
        QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), u"Saqlash"_s);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), u"Bekor qilish"_s);
        QCOMPARE(buttons.button(QDialogButtonBox::Close)->text(), u"Yopish"_s);
    }

    void text_field_context_menus_data()
    {
        QTest::addColumn<bool>("plain_text_edit");
        QTest::addRow("line edit") << false;
        QTest::addRow("plain text edit") << true;
    }
    void text_field_context_menus()
    {
        QFETCH(bool, plain_text_edit);
        std::unique_ptr<QWidget> field;
        // The caller owns the menu, which is also a child of the field. Declared second, it is
        // destroyed first; in the other order the field would delete it and then the pointer would
        // again.
        std::unique_ptr<QMenu> menu;
        if (plain_text_edit) {
            auto* edit = new QPlainTextEdit(u"matn"_s);
            field.reset(edit);
            menu.reset(edit->createStandardContextMenu());
        } else {
            auto* edit = new QLineEdit(u"matn"_s);
            field.reset(edit);
            menu.reset(edit->createStandardContextMenu());
        }
        const QStringList texts = texts_of(menu.get());
        // Both lists are needed: the first finds missing translations, the second English entries
        // left beside them. On failure the first prints all the menu's texts.
        for (const QString& text : { u"&Bekor qilish"_s, u"&Qayta bajarish"_s, u"&Kesish"_s, u"&Nusxalash"_s,
                 u"Qo'&yish"_s, u"O'chirish"_s, u"Hammasini tanlash"_s })
            QVERIFY2(texts.contains(text), qPrintable(texts.join(u", "_s)));
        for (const QString& english : { u"&Undo"_s, u"&Copy"_s, u"&Paste"_s, u"Select All"_s })
            QVERIFY2(!texts.contains(english), qPrintable(english));
    }

    void file_dialog()
    {
        QFileDialog dialog(nullptr, u"AAB faylini tanlang"_s);
        // A native dialog belongs to the platform and has no Qt labels to find. This option makes
        // Qt build its own widgets, whose object names are used below, so it must come before the
        // lookups.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QCOMPARE(dialog.findChild<QLabel*>(u"lookInLabel"_s)->text(), u"Qayerda:"_s);
        QCOMPARE(dialog.findChild<QLabel*>(u"fileNameLabel"_s)->text(), u"Fayl &nomi:"_s);
        QCOMPARE(dialog.findChild<QLabel*>(u"fileTypeLabel"_s)->text(), u"Fayl turi:"_s);
    }
};

FERROWICK_UI_TEST_MAIN(TestTranslations)
#include "test_translations.moc"
