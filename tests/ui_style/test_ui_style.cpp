/*
 * Qt Test suite for the shared UI helpers: user initials and avatar badges, where logo assets are
 * found in a source tree or an installed prefix, how the dark-background logo is tinted, and how
 * the base and sign-in style sheets paint buttons, cards, check boxes, placeholders and fonts.
 * Asset tests write files into a temporary directory and point lookup at it through
 * set_asset_layout_override. cleanup() drops that override after each test function. Rendering
 * tests show a host widget and call processEvents so that sheets are polished and layouts settle.
 * They then grab the widget to an image and compare pixels with the style's colour constants.
 */
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "test_support.h"
#include "ui/assets.h"
#include "ui/login_style.h"
#include "ui/style.h"

using namespace kestrova;
using namespace kestrova::ui_main;

namespace {

// 40 x 20: opaque red on the left, a transparent gap, half-transparent green
// on the right. Fitted into 20 x 20 it becomes 20 x 10 with the parts at
// x 0-7, 8-11 and 12-19.
QImage sample_logo()
{
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Columns 0-15 get red and 24-39 get green, and 16-23 keep the transparent fill. Halving the
    // width gives the edges the comment above quotes: 16 / 2 = 8 and 24 / 2 = 12.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 16; ++x)
            image.setPixelColor(x, y, QColor(255, 0, 0, 255));
        for (int x = 24; x < 40; ++x)
            image.setPixelColor(x, y, QColor(0, 255, 0, 128));
    }
    return image;
}

// The default content makes the file exist but is not image data. The logo-order tests only
// compare which path is chosen, so they never decode it. A failing QVERIFY here returns from this
// helper only, but the failure is still recorded for the running test.
void write_file(const QString& path, const QByteArray& content = QByteArray("x"))
{
    // QFile does not create parent directories, so nested candidates such as logo/ or
    // src/ui/assets/ are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The .png suffix picks the format, giving the tinting tests a real, decodable image.
void write_logo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(sample_logo().save(path));
}

// Sets only module_dir and leaves packaged untouched; the tests use this as the source-tree form,
// with assets under module_dir/assets.
AssetLayout source_layout(const QString& module_dir)
{
    AssetLayout layout;
    layout.module_dir = module_dir;
    return layout;
}

// The installed form: lookup goes under resource_dir instead of a module directory.
AssetLayout packaged_layout(const QString& resource_dir)
{
    AssetLayout layout;
    layout.packaged = true;
    layout.resource_dir = resource_dir;
    return layout;
}

// Every channel, alpha included, may differ by up to `tolerance`. Scaling and blending can move a
// channel by a few steps; with 4, an alpha of 126 still matches an expected 128.
bool close_to(const QColor& actual, const QColor& expected, int tolerance)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance &&
           qAbs(actual.blue() - expected.blue()) <= tolerance && qAbs(actual.alpha() - expected.alpha()) <= tolerance;
}

// `base` with white at `alpha` laid over it.
QColor white_over(const QColor& base, double alpha)
{
    // Each channel moves toward 255 by the fraction alpha. Channel 20 at 0.04 gives 20 + 235 ×
    // 0.04 = 29.4, which rounds to 29. The three-argument QColor makes the result opaque.
    auto mix = [alpha](int c) { return qRound(c + (255 - c) * alpha); };
    return QColor(mix(base.red()), mix(base.green()), mix(base.blue()));
}

// Filled only while record_message is installed; baseSheetsParseAndApply clears it before
// installing the handler.
QStringList g_messages;

// Type and context are ignored, so warnings and debug output alike are kept for the later scan.
void record_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages << message;
}

} // namespace

class TestUiStyle : public QObject
{
    Q_OBJECT

private slots:
    // Fixing the style keeps indicator rects, button heights and probe points the same on every
    // platform.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    // Runs after every test function. Without it, a layout pointing into a removed QTemporaryDir
    // would carry into later tests, above all buildTreeFindsTheShippedLogos, which relies on
    // detection.
    void cleanup() { set_asset_layout_override(std::nullopt); }

    // Null, empty and whitespace-only names all expect "?". Leading whitespace is skipped. Plain
    // lower-case "a" is expected upper-cased, while "é" is expected unchanged. The emoji is a
    // surrogate pair, so its row expects two QChars: the whole code point, not half of it.
    void displayInitial_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QString() << QStringLiteral("?");
        QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("?");
        QTest::newRow("blank") << QStringLiteral(" \t ") << QStringLiteral("?");
        QTest::newRow("spaces then lower-case") << QStringLiteral("   alice") << QStringLiteral("A");
        QTest::newRow("upper-case") << QStringLiteral("Bob") << QStringLiteral("B");
        QTest::newRow("digit") << QStringLiteral("7even") << QStringLiteral("7");
        QTest::newRow("accented Latin kept") << QStringLiteral("élodie") << QStringLiteral("é");
        QTest::newRow("Thai") << QStringLiteral("สมชาย") << QStringLiteral("ส");
        QTest::newRow("outside the BMP") << QStringLiteral("😀 smile") << QStringLiteral("😀");
    }

    void displayInitial()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // _user_display_initial is called directly with each row's name.
        QCOMPARE(_user_display_initial(name), expected);
    }

    // The expected pixel sizes fit truncating 0.4 × size, with 11 as the lowest value. For
    // example, 52 × 0.4 = 20.8 gives 20, and 32 × 0.4 = 12.8 gives 12. For 27 × 0.4 = 10.8 and 20
    // × 0.4 = 8, both rise to 11.
    void avatarBadge_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("font_px");
        QTest::newRow("top bar, 32") << 32 << 12;
        QTest::newRow("dashboard, 52") << 52 << 20;
        QTest::newRow("small, 20") << 20 << 11;
        QTest::newRow("27 still at the floor") << 27 << 11;
        QTest::newRow("30") << 30 << 12;
    }

    void avatarBadge()
    {
        QFETCH(int, size);
        QFETCH(int, font_px);
        const QString frame_style = QStringLiteral("background: rgba(59,130,246,0.22); border-radius: 16px;");
        // The leading space in the name checks that the badge uses the same trimming as the
        // initial, giving "K".
        auto [frame, label] = _user_avatar_badge(QStringLiteral(" kim"), size, frame_style);
        // The label is a child of the frame, so owning the frame alone frees both when the test
        // ends.
        QScopedPointer<QFrame> owner(frame);
        QCOMPARE(label->parentWidget(), frame);
        QCOMPARE(frame->size(), QSize(size, size));
        QCOMPARE(frame->styleSheet(), frame_style);
        QCOMPARE(label->text(), QStringLiteral("K"));
        // The font comes from a style sheet that only takes effect on polish, so the frame is
        // shown and the label polished before its font is read.
        frame->show();
        label->ensurePolished();
        QCOMPARE(label->font().pixelSize(), font_px);
        // Qt 5 maps CSS weights onto its own scale as weight / 8.
        QCOMPARE(label->font().weight(), 99);
    }

    // The temporary root stands for the repository and the module is src/ui. Read from the rows,
    // the order is: logo/whitelogo-zel.png, logo/whitelogo.png, picture/whitelogo.png, the
    // module's whitelogo-zel.png, then its whitelogo.png. When none of these exists, the module's
    // logo.png is expected even if that file is missing too.
    void sourceTreeLogoOrder_data()
    {
        QTest::addColumn<QStringList>("present"); // relative to the repository root
        QTest::addColumn<QString>("expected");
        const QString mod = QStringLiteral("src/ui/assets/");
        QTest::newRow("nothing: logo.png all the same") << QStringList() << mod + QStringLiteral("logo.png");
        QTest::newRow("logo.png only") << QStringList{mod + QStringLiteral("logo.png")}
                                       << mod + QStringLiteral("logo.png");
        QTest::newRow("module whitelogo")
            << QStringList{mod + QStringLiteral("logo.png"), mod + QStringLiteral("whitelogo.png")}
            << mod + QStringLiteral("whitelogo.png");
        QTest::newRow("module whitelogo-zel wins")
            << QStringList{mod + QStringLiteral("whitelogo.png"), mod + QStringLiteral("whitelogo-zel.png")}
            << mod + QStringLiteral("whitelogo-zel.png");
        QTest::newRow("picture beats the module")
            << QStringList{QStringLiteral("picture/whitelogo.png"), mod + QStringLiteral("whitelogo-zel.png")}
            << QStringLiteral("picture/whitelogo.png");
        QTest::newRow("logo/whitelogo beats picture")
            << QStringList{QStringLiteral("logo/whitelogo.png"), QStringLiteral("picture/whitelogo.png")}
            << QStringLiteral("logo/whitelogo.png");
        QTest::newRow("logo/whitelogo-zel first")
            << QStringList{QStringLiteral("logo/whitelogo-zel.png"), QStringLiteral("logo/whitelogo.png"),
                           QStringLiteral("picture/whitelogo.png"), mod + QStringLiteral("whitelogo-zel.png")}
            << QStringLiteral("logo/whitelogo-zel.png");
    }

    void sourceTreeLogoOrder()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir root;
        for (const QString& file : present)
            write_file(root.filePath(file));
        // Setting module_dir to root/src/ui is what places the repository candidates two
        // directories above it, at root/logo and root/picture.
        set_asset_layout_override(source_layout(root.filePath(QStringLiteral("src/ui"))));

        // The result uses native separators, so the expected path is converted the same way before
        // comparing.
        QCOMPARE(_logo_asset_for_dark_bg(), QDir::toNativeSeparators(root.filePath(expected)));
        // Plain asset names resolve under module_dir/assets no matter which white variants exist.
        QCOMPARE(_asset(QStringLiteral("logo.png")),
                 QDir::toNativeSeparators(root.filePath(QStringLiteral("src/ui/assets/logo.png"))));
    }

    void packagedLogoOrder_data()
    {
        QTest::addColumn<QStringList>("present"); // relative to the resource directory
        QTest::addColumn<QString>("expected");
        // With nothing present, the expected path is still assets/logo.png under the resource
        // directory.
        QTest::newRow("nothing") << QStringList() << QStringLiteral("assets/logo.png");
        QTest::newRow("whitelogo") << QStringList{QStringLiteral("assets/logo.png"),
                                                  QStringLiteral("assets/whitelogo.png")}
                                   << QStringLiteral("assets/whitelogo.png");
        QTest::newRow("whitelogo-zel wins")
            << QStringList{QStringLiteral("assets/whitelogo.png"), QStringLiteral("assets/whitelogo-zel.png")}
            << QStringLiteral("assets/whitelogo-zel.png");
        // The repository candidates belong to the source tree only.
        QTest::newRow("no repository candidates")
            << QStringList{QStringLiteral("logo/whitelogo.png"), QStringLiteral("../../logo/whitelogo.png")}
            << QStringLiteral("assets/logo.png");
    }

    void packagedLogoOrder()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir prefix;
        const QString resource_dir = prefix.filePath(QStringLiteral("share/kestrova-upload"));
        for (const QString& file : present)
            write_file(QDir::cleanPath(resource_dir + QLatin1Char('/') + file));
        set_asset_layout_override(packaged_layout(resource_dir));

        QCOMPARE(_logo_asset_for_dark_bg(), QDir::toNativeSeparators(resource_dir + QLatin1Char('/') + expected));
        QCOMPARE(_asset(QStringLiteral("logo.png")),
                 QDir::toNativeSeparators(resource_dir + QStringLiteral("/assets/logo.png")));
    }

    void detectsInstalledForm()
    {
        QTemporaryDir prefix;
        QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
        // A bare bin directory with nothing beside it must give the source form.
        const AssetLayout bare = detect_asset_layout(prefix.filePath(QStringLiteral("bin")));
        QVERIFY(!bare.packaged);

        // Creating the sibling share/.../assets directory is the only change before the second
        // detection. Its reported resource_dir is that path without the trailing assets.
        QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("share/kestrova-upload/assets"))));
        const AssetLayout installed = detect_asset_layout(prefix.filePath(QStringLiteral("bin")));
        QVERIFY(installed.packaged);
        QCOMPARE(installed.resource_dir, prefix.filePath(QStringLiteral("share/kestrova-upload")));
    }

    void buildTreeFindsTheShippedLogos()
    {
        // This test program runs from the build tree: the source form, with
        // the module directory resolved through symlinks.
        const QString module_dir = QFileInfo(test::sourceDir() + QStringLiteral("/src/ui")).canonicalFilePath();
        // No override is set here, because cleanup cleared it, so this is the layout detected for
        // the running binary.
        const AssetLayout layout = asset_layout();
        QVERIFY(!layout.packaged);
        QCOMPARE(layout.module_dir, module_dir);
        QCOMPARE(_asset(QStringLiteral("logo.png")), module_dir + QStringLiteral("/assets/logo.png"));
        QVERIFY(QFileInfo::exists(_asset(QStringLiteral("logo.png"))));
        QCOMPARE(_logo_asset_for_dark_bg(), module_dir + QStringLiteral("/assets/whitelogo.png"));

        // The shipped white logo fitted into 36 is expected to fill 36 × 36 exactly.
        const QPixmap logo = _logo_pixmap_for_dark_bg(36);
        QVERIFY(!logo.isNull());
        QCOMPARE(logo.size(), QSize(36, 36));
    }

    // Only logo.png is expected to be tinted white. Both white variants are expected as drawn, and
    // so is any file whose path contains "whitelogo" in any case; the last row puts that word in
    // the module directory instead of the file name.
    void logoPixmapTinting_data()
    {
        QTest::addColumn<QString>("module_dir"); // relative to a temporary root
        QTest::addColumn<QString>("file");       // in the module's assets
        QTest::addColumn<bool>("tinted");
        QTest::newRow("logo.png becomes white") << QStringLiteral("src/ui") << QStringLiteral("logo.png") << true;
        QTest::newRow("whitelogo.png as it is") << QStringLiteral("src/ui") << QStringLiteral("whitelogo.png") << false;
        QTest::newRow("whitelogo-zel.png as it is")
            << QStringLiteral("src/ui") << QStringLiteral("whitelogo-zel.png") << false;
        QTest::newRow("whitelogo anywhere in the path, any case")
            << QStringLiteral("Brand_WhiteLogo/ui") << QStringLiteral("logo.png") << false;
    }

    void logoPixmapTinting()
    {
        QFETCH(QString, module_dir);
        QFETCH(QString, file);
        QFETCH(bool, tinted);
        QTemporaryDir root;
        const QString module = root.filePath(module_dir);
        // The files for each row go under the module's own assets, so each row's file is the only
        // candidate present.
        write_logo(module + QStringLiteral("/assets/") + file);
        set_asset_layout_override(source_layout(module));

        // 40 × 20 fitted into 20 keeps the aspect ratio and gives 20 × 10. x = 3, 10 and 16 fall
        // inside each of the three parts, away from the edges where smoothing mixes them.
        const QImage image = _logo_pixmap_for_dark_bg(20).toImage();
        QCOMPARE(image.size(), QSize(20, 10));
        const QColor left = image.pixelColor(3, 5);
        const QColor gap = image.pixelColor(10, 5);
        const QColor right = image.pixelColor(16, 5);
        QCOMPARE(gap.alpha(), 0);
        if (tinted) {
            QCOMPARE(left, QColor(255, 255, 255, 255));
            // The tint is expected to keep each pixel's alpha and replace its colour. Alpha 128
            // survives scaling only within a few steps, so the half-transparent side uses a
            // tolerance.
            QVERIFY2(close_to(right, QColor(255, 255, 255, 128), 4), qPrintable(right.name(QColor::HexArgb)));
        } else {
            QCOMPARE(left, QColor(255, 0, 0, 255));
            QVERIFY2(close_to(right, QColor(0, 255, 0, 128), 4), qPrintable(right.name(QColor::HexArgb)));
        }
    }

    void unreadableLogoGivesNull()
    {
        QTemporaryDir root;
        // A file that exists but does not decode must give a null pixmap, not a fallback.
        write_file(root.filePath(QStringLiteral("src/ui/assets/logo.png")), QByteArray("not an image"));
        set_asset_layout_override(source_layout(root.filePath(QStringLiteral("src/ui"))));
        QVERIFY(_logo_pixmap_for_dark_bg(36).isNull());

        // A module directory with no assets at all must also give null.
        set_asset_layout_override(source_layout(root.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(_logo_pixmap_for_dark_bg(36).isNull());
    }

    void filledButtonLooks_data()
    {
        QTest::addColumn<QString>("bg");
        QTest::addColumn<QString>("hover");
        QTest::addColumn<QString>("text");
        // Each row gives a fill, a hover colour and a text colour for _btn.
        QTest::newRow("default") << ACCENT_BLUE << ACCENT_BLUE_H << QStringLiteral("white");
        QTest::newRow("refresh") << QStringLiteral("#334155") << QStringLiteral("#475569") << QStringLiteral("#e2e8f0");
        QTest::newRow("new project") << QStringLiteral("#7c3aed") << QStringLiteral("#6d28d9")
                                     << QStringLiteral("white");
        QTest::newRow("start") << GREEN << QStringLiteral("#16a34a") << QStringLiteral("white");
        QTest::newRow("stop") << RED << QStringLiteral("#dc2626") << QStringLiteral("white");
    }

    void filledButtonLooks()
    {
        QFETCH(QString, bg);
        QFETCH(QString, hover);
        QFETCH(QString, text);
        QWidget host;
        apply_base_style(&host);
        auto* layout = new QVBoxLayout(&host);
        QPushButton* button = _btn(QStringLiteral("Upload Now"), bg, hover, text);
        layout->addWidget(button);
        host.resize(240, 80);
        host.show();
        QApplication::processEvents();
        // The button's fixed height and hand cursor are expected for every colour set.
        QCOMPARE(button->height(), 42);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);

        // 21 is half the 42-pixel height, and x = 6 stays clear of the rounded corner, so the
        // probe hits the flat fill.
        const QPoint fill_point = button->geometry().topLeft() + QPoint(6, 21);
        QCOMPARE(host.grab().toImage().pixelColor(fill_point), QColor(bg));

        button->setEnabled(false);
        QApplication::processEvents();
        const QImage disabled = host.grab().toImage();
        // Disabled buttons are expected to drop their own fill for white at 4% over the host
        // background, which the test takes to be BG_CONTENT.
        const QColor expected_fill = white_over(QColor(BG_CONTENT), 0.04);
        QVERIFY2(close_to(disabled.pixelColor(fill_point), expected_fill, 2),
                 qPrintable(disabled.pixelColor(fill_point).name()));

        // The brightest pixel of the label is the text colour itself.
        QColor brightest = expected_fill;
        const QRect area = button->geometry();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = disabled.pixelColor(x, y);
                if (c.lightness() > brightest.lightness())
                    brightest = c;
            }
        }
        QVERIFY2(close_to(brightest, QColor(TEXT_DIM), 6), qPrintable(brightest.name()));
    }

    // An index selects the factory, so each row builds its own widget inside the test body.
    void factoryLabelsIgnoreTheCardRule_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("field label") << 0;
        QTest::newRow("section note") << 1;
        QTest::newRow("section header title") << 2;
    }

    void factoryLabelsIgnoreTheCardRule()
    {
        QFETCH(int, which);
        // The card has no parent, so the scoped pointer owns it. The labels and the header row
        // become its children through the layout.
        QScopedPointer<QFrame> card(_card());
        auto* layout = new QVBoxLayout(card.data());
        layout->setContentsMargins(20, 20, 20, 20);
        QLabel* label = nullptr;
        if (which == 0) {
            label = _field_label(QStringLiteral("Folder"));
            layout->addWidget(label);
        } else if (which == 1) {
            label = _section_note(QStringLiteral("A note"));
            layout->addWidget(label);
        } else {
            // The header factory returns a row layout and its title label. Only the title is
            // probed.
            auto [row, title] =
                _card_section_header(QStringLiteral("Title"), BLUE_DIM, QStyle::SP_DirHomeIcon, QApplication::style());
            layout->addLayout(row);
            label = title;
        }
        card->resize(300, 120);
        card->show();
        QApplication::processEvents();

        // A label that took the card's frame rule would draw the card's border
        // around itself (with rounded corners, so look at the middle of its edges).
        const QImage image = card->grab().toImage();
        const QPoint origin = label->mapTo(card.data(), QPoint(0, 0));
        const int w = label->width();
        const int h = label->height();
        // The probes are the outermost pixel row or column of the label at the middle of each
        // side, where a border would be painted.
        for (const QPoint& edge : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)})
            QCOMPARE(image.pixelColor(origin + edge), QColor(BG_CARD));
    }

    // On a card the box stands out, set or clear, and nothing behind it takes
    // the window's background.
    void checkBoxOnACard()
    {
        QWidget host;
        apply_base_style(&host);
        auto* outer = new QVBoxLayout(&host);
        QFrame* card = _card();
        outer->addWidget(card);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(20, 20, 20, 20);
        QCheckBox* box = _check_box();
        box->setText(QStringLiteral("Include subfolders"));
        layout->addWidget(box);
        host.resize(320, 120);
        host.show();
        QApplication::processEvents();

        // Label geometry is relative to the card, so it is mapped into host coordinates to match
        // the grabbed image.
        const QPoint origin = box->mapTo(&host, QPoint(0, 0));
        QStyleOptionButton option;
        option.initFrom(box);
        // The indicator rect comes from the style for this box and is moved into host coordinates
        // so it can index the grab.
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(origin);
        const QImage clear = host.grab().toImage();
        // Behind the text: the card, not the window's background.
        QCOMPARE(clear.pixelColor(origin + QPoint(box->width() - 2, 1)), QColor(BG_CARD));
        // The left edge at mid-height is the unchecked frame, and the centre is the input
        // background.
        QCOMPARE(clear.pixelColor(indicator.left(), indicator.center().y()), QColor(TEXT_DIM));
        QCOMPARE(clear.pixelColor(indicator.center()), QColor(BG_INPUT));

        box->setChecked(true);
        QApplication::processEvents();
        const QImage set = host.grab().toImage();
        // Two and three pixels in from the corner, the checked box is expected to be filled with
        // the accent colour.
        QCOMPARE(set.pixelColor(indicator.left() + 2, indicator.top() + 3), QColor(ACCENT_BLUE));
        int white = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                white += set.pixelColor(x, y).lightness() > 230;
        QVERIFY2(white >= 6, qPrintable(QString::number(white))); // the check mark
    }

    void cardLookAndExtraStyle()
    {
        QWidget host;
        apply_base_style(&host);
        auto* layout = new QHBoxLayout(&host);
        QFrame* plain = _card();
        // The extra sheet changes the radius and gives a translucent background. The check below
        // expects the card's border colour to survive it.
        QFrame* tile = _card(QStringLiteral("QFrame { border-radius: 12px; background: rgba(255,255,255,0.02); }"));
        layout->addWidget(plain);
        layout->addWidget(tile);
        host.resize(400, 200);
        host.show();
        QApplication::processEvents();
        const QImage image = host.grab().toImage();
        QCOMPARE(image.pixelColor(plain->geometry().center()), QColor(BG_CARD));
        // The left column at mid-height is the card's border.
        QCOMPARE(image.pixelColor(plain->geometry().left(), plain->geometry().center().y()), QColor(BORDER_CARD));
        // 2% white over the content background, within 2 steps, is the expected tile fill.
        QVERIFY(close_to(image.pixelColor(tile->geometry().center()), white_over(QColor(BG_CONTENT), 0.02), 2));
        QCOMPARE(image.pixelColor(tile->geometry().left(), tile->geometry().center().y()), QColor(BORDER_CARD));
    }

    void iconCircle()
    {
        QScopedPointer<QFrame> circle(_icon_circle(GREEN_DIM, QStyle::SP_DirHomeIcon, QApplication::style()));
        QCOMPARE(circle->size(), QSize(32, 32));
        auto* icon = circle->findChild<QLabel*>();
        QVERIFY(icon);
        // (32 - 16) / 2 = 8, so a 16 × 16 icon sits centred in the 32 × 32 circle.
        QCOMPARE(icon->geometry(), QRect(8, 8, 16, 16));
        const QPixmap pixmap = icon->pixmap(Qt::ReturnByValue);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), QSize(16, 16));
    }

    void placeholderColours_data()
    {
        QTest::addColumn<bool>("login");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("font_px");
        QTest::newRow("main window") << false << TEXT_DIM << 13;
        // The sign-in sheet uses its own placeholder colour and a larger font than the main
        // window.
        QTest::newRow("sign-in window") << true << ui_login::PLACEHOLDER << 15;
    }

    void placeholderColours()
    {
        QFETCH(bool, login);
        QFETCH(QString, expected);
        QFETCH(int, font_px);
        QDialog window;
        auto* layout = new QVBoxLayout(&window);
        // This edit exists before the sheet is applied, while `late` below is added after the
        // window is shown. Both must end up styled.
        auto* early = new QLineEdit;
        layout->addWidget(early);
        if (login)
            ui_login::apply_global_style(&window);
        else
            apply_base_style(&window);
        window.show();
        QApplication::processEvents();
        auto* late = new QLineEdit;
        layout->addWidget(late);
        late->show();
        QApplication::processEvents();

        // Both edits must match in placeholder colour, white text and pixel size.
        for (QLineEdit* edit : {early, late}) {
            QCOMPARE(edit->palette().color(QPalette::PlaceholderText), QColor(expected));
            QCOMPARE(edit->palette().color(QPalette::Text), QColor(255, 255, 255));
            QCOMPARE(edit->font().pixelSize(), font_px);
        }
        // A fresh style sheet polishes every widget again.
        window.setStyleSheet(window.styleSheet() + QStringLiteral("\n"));
        QApplication::processEvents();
        QCOMPARE(early->palette().color(QPalette::PlaceholderText), QColor(expected));
    }

    void baseSheetsParseAndApply()
    {
        g_messages.clear();
        // The handler is in place before any sheet is applied, so warnings raised while the
        // widgets are polished are caught.
        const QtMessageHandler previous = qInstallMessageHandler(record_message);

        QWidget main_window;
        apply_base_style(&main_window);
        auto* layout = new QVBoxLayout(&main_window);
        auto* log = new QTextEdit;
        auto* progress = new QProgressBar;
        // The widget types cover the kinds of controls the base sheet is expected to style.
        layout->addWidget(new QLineEdit);
        layout->addWidget(new QComboBox);
        layout->addWidget(new QSpinBox);
        layout->addWidget(log);
        layout->addWidget(progress);
        layout->addWidget(new QScrollArea);
        main_window.resize(400, 600);
        main_window.show();

        QDialog login;
        ui_login::apply_global_style(&login);
        auto* login_layout = new QVBoxLayout(&login);
        auto* btn_login = new QPushButton(QStringLiteral("Sign In"));
        // The object name is set before show, so a rule keyed to it can apply on the first polish;
        // the checks below expect 16 px and a bold weight on it.
        btn_login->setObjectName(QStringLiteral("btn_login"));
        login_layout->addWidget(new QLineEdit);
        login_layout->addWidget(btn_login);
        login.show();
        QApplication::processEvents();

        // The previous handler is restored before verifying, so failure output goes through it
        // rather than into g_messages.
        qInstallMessageHandler(previous);
        for (const QString& message : qAsConst(g_messages))
            QVERIFY2(!message.contains(QLatin1String("parse"), Qt::CaseInsensitive), qPrintable(message));

        // The log in the window's own size, with its faces and its contrast.
        QCOMPARE(log->font().pixelSize(), 13);
        // The log must keep the window's font families while taking the 13-pixel size.
        QCOMPARE(log->font().families(), main_window.font().families());
        QCOMPARE(log->palette().color(QPalette::Text), QColor(ui_main::TEXT));
        // The progress bar is expected to be a thin strip, at most 8 pixels tall.
        QVERIFY(progress->height() <= 8);
        QCOMPARE(btn_login->font().pixelSize(), 16);
        QCOMPARE(btn_login->font().weight(), 88); // CSS 700 on Qt 5's scale
    }
};

// QTEST_MAIN builds a full QApplication, which the widget and pixel tests need.
QTEST_MAIN(TestUiStyle)
#include "test_ui_style.moc"
