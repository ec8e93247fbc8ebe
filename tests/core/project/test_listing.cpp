// SPDX-License-Identifier: MIT
#include "core/play/publisher_listing.h"
#include "core/project/listing.h"
#include "core/project/scanner.h"
#include "core/release/listing_flow.h"

#include "support/fixtures.h"
#include "support/listing_images.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace ferrowick::core;
using ferrowick::test::image_bytes;
using ferrowick::test::write_file;

using Files = QMap<QString, QByteArray>;
Q_DECLARE_METATYPE(Files)

namespace {

const QString FL = u"fastlane/metadata/android/"_s;
const QString AFL = u"android/fastlane/metadata/android/"_s;
const QString GPP = u"android/app/src/main/play/listings/"_s;

AppInfo app_at(const QString& root)
{
    AppInfo app(u"demo"_s, u"Demo"_s, u"flutter"_s, root);
    app.android_dir = QDir(root).filePath(u"android"_s);
    app.application_id = u"uz.ferrowick.demo"_s;
    return app;
}

// "uz: title | short | full" per locale, one a line (a missing field as "-"), then a line per
// image type: "  icon: icon.png png 512x512".
QString describe(const ProjectListing& listing)
{
    QStringList lines;
    for (const LocaleListing& entry : listing.locales) {
        QStringList fields;
        for (const ListingField field : LISTING_FIELDS) {
            const QString text = entry.texts.get(field);
            fields << (text.isEmpty() ? u"-"_s : text);
        }
        lines << entry.locale + u": "_s + fields.join(u" | "_s);
        for (auto it = entry.images.begin(); it != entry.images.end(); ++it) {
            QStringList files;
            for (const ListingImage& image : it.value())
                files << u"%1 %2 %3x%4"_s.arg(QFileInfo(image.path).fileName(), QString::fromLatin1(image.format))
                             .arg(image.size.width())
                             .arg(image.size.height());
            lines << u"  "_s + image_member(it.key()) + u": "_s + files.join(u", "_s);
        }
    }
    return lines.join(u'\n');
}

QString describe(const QList<ListingSlot>& targets)
{
    QStringList out;
    for (const ListingSlot& slot : targets)
        out << slot.language + u'<' + slot.source;
    return out.join(u' ');
}

QString repeat(const QString& piece, int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

ListingImage image_at(const QString& name, QSize size, const QString& sha)
{
    return { name, "png", size, 2048, sha };
}

ProjectListing listing_of(const QStringList& locales)
{
    ProjectListing listing;
    for (const QString& locale : locales) {
        LocaleListing entry;
        entry.locale = locale;
        entry.texts = { u"Title "_s + locale, u"Short "_s + locale, u"Full "_s + locale };
        listing.locales.append(entry);
    }
    return listing;
}

} // namespace

class TestListing : public QObject {
    Q_OBJECT

private:
    // Images, each locale of images alone (which needs no title: Play has the texts).
    static void image_rows()
    {
        const QByteArray icon = image_bytes({ 512, 512 });
        const QByteArray feature = image_bytes({ 1024, 500 }, "jpeg");
        const QByteArray shot = image_bytes({ 400, 700 });
        const QByteArray shot_jpeg = image_bytes({ 1080, 1920 }, "jpeg", 1);
        const QString FLI = FL + u"uz/images/"_s;
        const QString GPG = GPP + u"en-US/graphics/"_s;

        QTest::addRow("fastlane images") << Files { { FLI + u"icon.png"_s, icon },
            { FLI + u"featureGraphic.png"_s, feature }, { FLI + u"phoneScreenshots/2_b.png"_s, shot },
            { FLI + u"phoneScreenshots/1_a.jpeg"_s, shot_jpeg },
            { FLI + u"phoneScreenshots/notes.txt"_s, "not a screenshot" } }
                                         << u"uz: - | - | -\n  icon: icon.png png 512x512\n"
                                            u"  featureGraphic: featureGraphic.png jpeg 1024x500\n"
                                            u"  phoneScreenshots: 1_a.jpeg jpeg 1080x1920, 2_b.png png 400x700"_s
                                         << QStringList();
        QTest::addRow("gradle graphics") << Files { { GPG + u"icon/launcher.png"_s, icon },
            { GPG + u"feature-graphic/banner.jpg"_s, feature }, { GPG + u"phone-screenshots/b.png"_s, shot },
            { GPG + u"phone-screenshots/a.png"_s, shot } }
                                         << u"en-US: - | - | -\n  icon: launcher.png png 512x512\n"
                                            u"  featureGraphic: banner.jpg jpeg 1024x500\n"
                                            u"  phoneScreenshots: a.png png 400x700, b.png png 400x700"_s
                                         << QStringList();
        QTest::addRow("two layouts that disagree") << Files { { FLI + u"icon.png"_s, icon },
            { GPP + u"uz/graphics/icon/icon.png"_s, image_bytes({ 512, 512 }, "png", 3) } }
                                                   << u"uz: - | - | -\n  icon: icon.png png 512x512"_s
                                                   << QStringList { u"O'zbekcha: Ikonka ikki joyda har xil"_s };
        QTest::addRow("not an image by its bytes")
            << Files { { FLI + u"icon.png"_s, "GIF89a fake" } } << u"uz: - | - | -\n  icon: icon.png  -1x-1"_s
            << QStringList { u"icon.png PNG ham, JPEG ham emas"_s };
        QTest::addRow("icon of the wrong size") << Files { { FLI + u"icon.png"_s, image_bytes({ 500, 500 }) } }
                                                << u"uz: - | - | -\n  icon: icon.png png 500x500"_s
                                                << QStringList { u"o'lchami 500×500, Play 512×512 talab qiladi"_s };
        QTest::addRow("icon over 1 MB") << Files { { FLI + u"icon.png"_s,
            image_bytes({ 512, 512 }, "png", 0, 1258291) } }
                                        << u"uz: - | - | -\n  icon: icon.png png 512x512"_s
                                        << QStringList { u"hajmi 1,2 MB, chegara 1 MB"_s };
        QTest::addRow("two icons in the gradle folder")
            << Files { { GPG + u"icon/a.png"_s, icon }, { GPG + u"icon/b.png"_s, icon } }
            << u"en-US: - | - | -\n  icon: a.png png 512x512, b.png png 512x512"_s
            << QStringList { u"bitta fayl bo'lishi kerak, 2 ta bor"_s };
        QTest::addRow("feature graphic of the wrong size")
            << Files { { FLI + u"featureGraphic.png"_s, image_bytes({ 1024, 512 }) } }
            << u"uz: - | - | -\n  featureGraphic: featureGraphic.png png 1024x512"_s << QStringList { u"Banner — "_s };
        QTest::addRow("one screenshot") << Files { { FLI + u"phoneScreenshots/1.png"_s, shot } }
                                        << u"uz: - | - | -\n  phoneScreenshots: 1.png png 400x700"_s
                                        << QStringList { u"1 ta, Play 2 tadan 8 tagacha skrinshot qabul qiladi"_s };
        Files nine;
        QStringList names;
        for (int i = 1; i <= 9; ++i) {
            nine.insert(FLI + u"phoneScreenshots/%1.png"_s.arg(i), shot);
            names << u"%1.png png 400x700"_s.arg(i);
        }
        QTest::addRow("nine screenshots") << nine << u"uz: - | - | -\n  phoneScreenshots: "_s + names.join(u", "_s)
                                          << QStringList { u"9 ta, Play 2 tadan 8 tagacha"_s };
        QTest::addRow("screenshot sides")
            << Files { { FLI + u"phoneScreenshots/1.png"_s, image_bytes({ 300, 500 }) },
                   { FLI + u"phoneScreenshots/2.png"_s, image_bytes({ 320, 700 }) },
                   { FLI + u"phoneScreenshots/3.png"_s, image_bytes({ 320, 640 }) } }
            << u"uz: - | - | -\n  phoneScreenshots: 1.png png 300x500, 2.png png 320x700, 3.png png 320x640"_s
            << QStringList { u"1.png o'lchami 300×500, har bir tomoni 320–3840 piksel"_s,
                   u"2.png o'lchami 320×700, uzun tomoni qisqasidan 2 martadan ko'p"_s };
        QTest::addRow("screenshot over 8 MB")
            << Files { { FLI + u"phoneScreenshots/1.png"_s, shot },
                   { FLI + u"phoneScreenshots/2.png"_s, image_bytes({ 400, 700 }, "png", 0, 9 * 1024 * 1024) } }
            << u"uz: - | - | -\n  phoneScreenshots: 1.png png 400x700, 2.png png 400x700"_s
            << QStringList { u"hajmi 9,0 MB, chegara 8 MB"_s };
    }

private slots:
    void reading_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QStringList>("problems"); // a part of each problem, in order

        QTest::addRow("fastlane at the root")
            << Files { { FL + u"uz/title.txt"_s, "Hisobchi\n" },
                   { FL + u"uz/short_description.txt"_s, "  Qisqa  \n\n" },
                   { FL + u"uz/full_description.txt"_s, "Birinchi qator\r\nIkkinchi qator\r\n" } }
            << u"uz: Hisobchi | Qisqa | Birinchi qator\nIkkinchi qator"_s << QStringList();
        QTest::addRow("gradle play publisher") << Files { { GPP + u"en-US/title.txt"_s, "Counter" },
            { GPP + u"en-US/short-description.txt"_s, "Short" }, { GPP + u"en-US/full-description.txt"_s, "Full" },
            // The fastlane names mean nothing in this layout.
            { GPP + u"en-US/short_description.txt"_s, "wrong layout" } }
                                               << u"en-US: Counter | Short | Full"_s << QStringList();
        QTest::addRow("fastlane in the android folder")
            << Files { { AFL + u"ru-RU/title.txt"_s, "Счётчик" } } << u"ru-RU: Счётчик | - | -"_s << QStringList();
        QTest::addRow("two layouts that agree")
            << Files { { FL + u"en-US/title.txt"_s, "Counter\n" }, { GPP + u"en-US/title.txt"_s, "Counter" } }
            << u"en-US: Counter | - | -"_s << QStringList();
        QTest::addRow("two layouts that disagree")
            << Files { { FL + u"en-US/title.txt"_s, "Counter" }, { GPP + u"en-US/title.txt"_s, "Old counter" } }
            << u"en-US: Counter | - | -"_s << QStringList { u"Inglizcha (en-US): Sarlavha ikki joyda har xil"_s };
        QTest::addRow("blank and broken files pass") << Files { { FL + u"uz/title.txt"_s, "  \n" },
            { FL + u"uz/short_description.txt"_s, "\xff\xfe bad" }, { GPP + u"uz/title.txt"_s, "Hisobchi" } }
                                                     << u"uz: Hisobchi | - | -"_s << QStringList();
        QTest::addRow("ours first, others as they stand")
            << Files { { FL + u"de-DE/title.txt"_s, "Zähler" }, { FL + u"en-US/title.txt"_s, "Counter" },
                   { FL + u"uz/title.txt"_s, "Hisobchi" }, { FL + u"ar/title.txt"_s, "عداد" },
                   { FL + u"images/.keep"_s, "" } }
            << u"uz: Hisobchi | - | -\nen-US: Counter | - | -\nar: عداد | - | -\nde-DE: Zähler | - | -"_s
            << QStringList();
        QTest::addRow("limits are code points")
            << Files { { FL + u"en-US/title.txt"_s, repeat(u"😀"_s, 30).toUtf8() },
                   { FL + u"en-US/short_description.txt"_s, repeat(u"a"_s, 80).toUtf8() + "\n" },
                   { FL + u"en-US/full_description.txt"_s, repeat(u"x\r\n"_s, 2000).toUtf8() } }
            << u"en-US: %1 | %2 | %3"_s.arg(repeat(u"😀"_s, 30), repeat(u"a"_s, 80), repeat(u"x\n"_s, 2000).trimmed())
            << QStringList();
        QTest::addRow("over the limits") << Files { { FL + u"en-US/title.txt"_s, repeat(u"t"_s, 31).toUtf8() },
            { FL + u"en-US/short_description.txt"_s, repeat(u"s"_s, 81).toUtf8() },
            { FL + u"en-US/full_description.txt"_s, repeat(u"f"_s, 4002).toUtf8() } }
                                         << u"en-US: %1 | %2 | %3"_s.arg(
                                                repeat(u"t"_s, 31), repeat(u"s"_s, 81), repeat(u"f"_s, 4002))
                                         << QStringList { u"Sarlavha — 31 belgi, chegara 30 (1 ta ortiqcha)"_s,
                                                u"Qisqa tavsif — 81 belgi, chegara 80 (1 ta ortiqcha)"_s,
                                                u"To'liq tavsif — 4002 belgi, chegara 4000 (2 ta ortiqcha)"_s };
        QTest::addRow("descriptions without a title")
            << Files { { FL + u"uz/short_description.txt"_s, "Qisqa" } } << u"uz: - | Qisqa | -"_s
            << QStringList { u"O'zbekcha: sarlavha (title.txt) yo'q"_s };
        QTest::addRow("nothing") << Files {} << QString() << QStringList();
        image_rows();
    }

    void reading()
    {
        QFETCH(Files, files);
        QFETCH(QString, read);
        QFETCH(QStringList, problems);
        QTemporaryDir dir;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(write_file(dir.filePath(it.key()), it.value()));

        const ProjectListing listing = read_listing(app_at(dir.path()));
        QCOMPARE(describe(listing), read);
        const QStringList found = listing_problems(listing);
        QCOMPARE(found.size(), problems.size());
        for (qsizetype i = 0; i < found.size(); ++i)
            QVERIFY2(found[i].contains(problems[i]), qPrintable(found[i]));
        // Every text names the file it came from; every image its file and that file's SHA-256.
        for (const LocaleListing& entry : listing.locales) {
            for (const ListingField field : entry.sources.keys())
                QVERIFY(entry.sources.value(field).startsWith(dir.path()));
            for (const QList<ListingImage>& images : entry.images)
                for (const ListingImage& image : images) {
                    QVERIFY(image.path.startsWith(dir.path()));
                    const QByteArray bytes = files.value(image.path.mid(dir.path().size() + 1));
                    QCOMPARE(image.sha256,
                        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
                }
        }
    }

    void targets_data()
    {
        QTest::addColumn<QStringList>("locales");
        QTest::addColumn<bool>("uz_into_ru");
        QTest::addColumn<bool>("uz_too");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("russian_warning");

        const QStringList all { u"uz"_s, u"ru-RU"_s, u"en-US"_s, u"de-DE"_s };
        QTest::addRow("defaults") << all << true << true << u"ru-RU"_s << u"ru-RU<uz uz<uz en-US<en-US de-DE<de-DE"_s
                                  << true;
        QTest::addRow("no uz copy") << all << true << false << u"ru-RU"_s << u"ru-RU<uz en-US<en-US de-DE<de-DE"_s
                                    << true;
        QTest::addRow("russian kept") << all << false << true << u"ru-RU"_s
                                      << u"ru-RU<ru-RU uz<uz en-US<en-US de-DE<de-DE"_s << false;
        QTest::addRow("uzbek not sent") << all << false << false << u"ru-RU"_s
                                        << u"ru-RU<ru-RU en-US<en-US de-DE<de-DE"_s << false;
        QTest::addRow("no uzbek") << QStringList { u"ru-RU"_s, u"en-US"_s } << true << true << u"ru-RU"_s
                                  << u"ru-RU<ru-RU en-US<en-US"_s << false;
        QTest::addRow("primary en-US") << QStringList { u"uz"_s, u"en-US"_s } << true << true << u"en-US"_s
                                       << u"en-US<uz uz<uz"_s << false;
        QTest::addRow("another locale in the primary slot")
            << QStringList { u"uz"_s, u"de-DE"_s } << true << false << u"de-DE"_s << u"de-DE<uz"_s << false;
        QTest::addRow("nothing") << QStringList() << true << true << u"ru-RU"_s << QString() << false;
    }

    void targets()
    {
        QFETCH(QStringList, locales);
        QFETCH(bool, uz_into_ru);
        QFETCH(bool, uz_too);
        QFETCH(QString, primary);
        QFETCH(QString, expected);
        QFETCH(bool, russian_warning);
        const ProjectListing listing = listing_of(locales);
        const QList<ListingSlot> sent = listing_slots(listing, uz_into_ru, primary, uz_too);
        QCOMPARE(describe(sent), expected);
        for (const ListingSlot& slot : sent)
            QCOMPARE(slot.texts.title, u"Title "_s + slot.source);

        const QStringList plan = listing_plan(listing, sent, uz_into_ru);
        QCOMPARE(plan.size(), sent.size() + (russian_warning || sent.isEmpty() ? 1 : 0));
        if (!sent.isEmpty())
            QCOMPARE(plan.first(),
                sent.first().language.rightJustified(6) + u"  <-  "_s + locale_title(sent.first().source)
                    + u": Title "_s + sent.first().source);
        QCOMPARE(plan.last().startsWith(u"!  Asl RUSCHA sahifa YUBORILMAYDI"_s), russian_warning);
    }

    // A text that is not sent is no reason to refuse the push.
    void problems_of_what_is_sent()
    {
        ProjectListing listing = listing_of({ u"uz"_s, u"ru-RU"_s });
        listing.locales[1].texts.title = repeat(u"r"_s, 40);
        Settings settings;
        QVERIFY(plan_listing(listing, settings).problems.isEmpty());
        settings.uz_into_ru_slot = false;
        QCOMPARE(plan_listing(listing, settings).problems.size(), 1);
    }

    void diff_against_play()
    {
        const ProjectListing listing = listing_of({ u"uz"_s, u"en-US"_s, u"de-DE"_s });
        QList<ListingSlot> sent = listing_slots(listing, true, u"ru-RU"_s, false);
        // The project has no full description in German: Play's stays.
        sent[2].texts.full_description.clear();
        const std::vector<PlayListing> play = {
            { u"ru-RU"_s, { u"Eski"_s, u"Short uz"_s, u"Full uz\r\n"_s }, u"https://youtu.be/x"_s, {} },
            { u"en-US"_s, { u"Title en-US"_s, u"Short en-US"_s, u"Full en-US"_s }, {}, {} },
            { u"fr-FR"_s, { u"Compteur"_s, {}, {} }, {}, {} },
        };
        const std::vector<ListingChange> changes = listing_diff(sent, play);
        QCOMPARE(changes.size(), std::size_t(3));
        QCOMPARE(changes[0].changed, QList<ListingField> { ListingField::Title });
        QVERIFY(!changes[0].created);
        QCOMPARE(changes[0].after.full_description, u"Full uz"_s);
        QVERIFY(changes[1].changed.isEmpty());
        QVERIFY(changes[2].created);
        QCOMPARE(changes[2].changed, (QList<ListingField> { ListingField::Title, ListingField::ShortDescription }));
        QVERIFY(changes_anything(changes));
        QVERIFY(!changes_anything({ changes[1] }));

        QCOMPARE(listing_diff_lines(changes, play),
            (QStringList { u"[ru-RU] <- O'zbekcha: 1 ta maydon o'zgaradi"_s, u"    Sarlavha: «Eski» -> «Title uz»"_s,
                u"[en-US] <- Inglizcha (en-US): o'zgarmaydi"_s,
                u"[de-DE] <- de-DE: yangi til — Play'da hali yo'q, yaratiladi"_s,
                u"    Sarlavha: (yo'q) -> «Title de-DE»"_s, u"    Qisqa tavsif: (yo'q) -> «Short de-DE»"_s,
                u"[fr-FR] Play'da bor, loyihada yo'q — o'zgarmaydi"_s }));

        // The update keeps Play's video and sends no empty member.
        QCOMPARE(QString::fromStdString(listing_body(changes[0]).dump()),
            u"{\"language\":\"ru-RU\",\"title\":\"Title uz\",\"shortDescription\":\"Short uz\","
            u"\"fullDescription\":\"Full uz\",\"video\":\"https://youtu.be/x\"}"_s);
        QCOMPARE(QString::fromStdString(listing_body(changes[2]).dump()),
            u"{\"language\":\"de-DE\",\"title\":\"Title de-DE\",\"shortDescription\":\"Short de-DE\"}"_s);
    }

    // Images are compared by their SHA-256 (screenshots as an ordered list); a type the project
    // does not have leaves Play's alone.
    void image_diff()
    {
        ProjectListing listing = listing_of({ u"uz"_s, u"en-US"_s });
        listing.locales[0].images = { { ImageType::Icon, { image_at(u"/p/icon.png"_s, { 512, 512 }, u"aa"_s) } },
            { ImageType::FeatureGraphic, { image_at(u"/p/f.png"_s, { 1024, 500 }, u"ff"_s) } },
            { ImageType::PhoneScreenshots,
                { image_at(u"/p/1.png"_s, { 400, 700 }, u"s1"_s), image_at(u"/p/2.png"_s, { 400, 700 }, u"s2"_s) } } };
        listing.locales[1].images = { { ImageType::PhoneScreenshots,
            { image_at(u"/p/1.png"_s, { 400, 700 }, u"s1"_s), image_at(u"/p/2.png"_s, { 400, 700 }, u"s2"_s) } } };
        const QList<ListingSlot> sent = listing_slots(listing, true, u"ru-RU"_s, false);
        std::vector<PlayListing> play = {
            { u"ru-RU"_s, listing.locales[0].texts, {},
                { { ImageType::Icon, { u"AA"_s } }, { ImageType::PhoneScreenshots, { u"s2"_s, u"s1"_s, u"s3"_s } } } },
            { u"en-US"_s, listing.locales[1].texts, {}, { { ImageType::PhoneScreenshots, { u"s1"_s, u"s2"_s } } } },
        };
        const std::vector<ListingChange> changes = listing_diff(sent, play);
        QCOMPARE(changes.size(), std::size_t(2));
        QCOMPARE(changes[0].images.size(), 2);
        QCOMPARE(changes[0].images[0].type, ImageType::FeatureGraphic);
        QCOMPARE(changes[0].images[1].type, ImageType::PhoneScreenshots);
        QVERIFY(changes[1].images.isEmpty());
        QVERIFY(changes_anything(changes));
        QVERIFY(!changes_anything({ changes[1] }));
        QCOMPARE(listing_diff_lines(changes, play),
            (QStringList { u"[ru-RU] <- O'zbekcha: 2 xil rasm o'zgaradi"_s,
                u"    Banner: (yo'q) -> yangi (1024×500, 2 KB)"_s, u"    Skrinshotlar: 3 -> 2 ta (o'zgargan, 4 KB)"_s,
                u"[en-US] <- Inglizcha (en-US): o'zgarmaydi"_s }));

        play[0].images.insert(ImageType::Icon, { u"ab"_s });
        QCOMPARE(listing_diff(sent, play)[0].images.size(), 3);
        QVERIFY(
            listing_diff_lines(listing_diff(sent, play), play).contains(u"    Ikonka: o'zgargan (512×512, 2 KB)"_s));
    }

    void counters_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("shown");
        QTest::addRow("empty") << int(ListingField::Title) << QString() << int(ListingCount::Level::Empty)
                               << u"0 / 30 belgi  (bo'sh)"_s;
        QTest::addRow("fine") << int(ListingField::ShortDescription) << u"Qisqa"_s << int(ListingCount::Level::Fine)
                              << u"5 / 80 belgi"_s;
        QTest::addRow("near") << int(ListingField::Title) << repeat(u"t"_s, 28) << int(ListingCount::Level::Near)
                              << u"28 / 30 belgi  (chegaraga yaqin)"_s;
        QTest::addRow("over") << int(ListingField::FullDescription) << repeat(u"f"_s, 4001)
                              << int(ListingCount::Level::Over)
                              << u"4001 / 4000 belgi  (+1 ortiqcha — Play rad etadi)"_s;
    }

    void counters()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(int, level);
        QFETCH(QString, shown);
        const ListingCount count = listing_count(ListingField(field), text);
        QCOMPARE(int(count.level), level);
        QCOMPARE(count.text, shown);
    }
};

FERROWICK_TEST_MAIN(TestListing)
#include "test_listing.moc"
