// The mark's settings in the window: the dialog and its preview, what the run makes of them,
// their keeping between starts, and the window's English texts.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>

#include <exiv2/exiv2.hpp>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "app/mark_settings_dialog.h"
#include "app/mark_settings_store.h"
#include "app/mark_text_box.h"
#include "app/startup.h"
#include "batch/job_command.h"
#include "batch/output_folder.h"
#include "batch/run_batch.h"
#include "batch/whole_file.h"
#include "platform/gdiplus.h"
#include "render/image_watermark.h"
#include "render/text_watermark.h"
#include "tests/app/app_test_support.h"
#include "tests/support/independent_decoders.h"
#include "tests/support/metadata_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

// Opens the user-scope store the window keeps its look in, named by MarkSettingsFormat,
// MarkSettingsOrganization and MarkSettingsApplication, then clears every key and syncs, so the
// cleared state is on disk before the next window reads it.
void ClearStoredSettings() {
    QSettings settings(MarkSettingsFormat(), QSettings::UserScope, MarkSettingsOrganization(),
                       MarkSettingsApplication());
    settings.clear();
    settings.sync();
}

// Waits, dispatching events, until `done` holds; false when it never did.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 30000) {
    QElapsedTimer clock;
    clock.start();
    // `done` is checked before the clock, so a condition that already holds returns at once;
    // otherwise it polls every 5 ms, and qWait processes events in between, which lets queued
    // preview work finish. Past the limit, 30 s by default, it returns false.
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QTest::qWait(5);
    }
    return true;
}

QImage StrictImage(const test::StrictPng& png) {
    // A QImage built over external bytes does not own them, so the copy detaches the picture from
    // png's buffer; each row is 4 bytes per pixel of RGBA.
    return QImage(png.rgba.data(), static_cast<int>(png.width), static_cast<int>(png.height),
                  static_cast<qsizetype>(png.width) * 4, QImage::Format_RGBA8888)
        .copy();
}

void SavePicture(const QImage& picture, const QString& path) {
    // An ASSERT in a void helper returns from the helper only; the calling test goes on after a
    // failed save.
    ASSERT_TRUE(picture.save(path, "PNG")) << path.toStdString();
}

QImage Filled(int width, int height, QColor colour) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// Any character of the CJK blocks and their punctuation and full-width forms.
bool HasCjk(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Compares UTF-16 code units, so a character outside the basic plane arrives as a
        // surrogate pair and is not counted.
        if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
            (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

class MarkSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The store is cleared before the window is built, so each test's window starts from the
        // default look and output choices.
        ClearStoredSettings();
        ASSERT_TRUE(program.isValid());
        ASSERT_TRUE(sources.isValid());
        OpenWindow();
    }

    void TearDown() override {
        // The window goes first; then the store is cleared and the Chinese texts are installed
        // again, since the language and English tests install other translations.
        window.reset();
        // Other suites' windows must start from the fixed values.
        ClearStoredSettings();
        InstallTranslation(QStringLiteral("zh"), QString());
    }

    void OpenWindow() {
        // The old window is destroyed before the new one is built, one at a time; the new one
        // reads the stored look, which is how these tests check a restart.
        window.reset();
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <class Widget = QWidget>
    Widget* Control(const char* name) {
        // Looked up by object name and type; null when no child matches.
        return window->findChild<Widget*>(QString::fromUtf8(name));
    }

    void List(const QStringList& paths) {
        std::vector<Utf8Text> texts;
        for (const QString& path : paths) texts.push_back(path.toStdString());
        // The paths go through BuildDroppedFilesText and OnFilesDropped as a single drop, the same
        // way a drag onto the window lists them.
        OnFilesDropped(window->Operations(), BuildDroppedFilesText(texts));
    }

    // Opens the dialog through its button, lets `edit` work on it, and closes it with the
    // button named `close`.
    void EditInDialog(const std::function<void(MarkSettingsDialog&)>& edit,
                      const char* close = "ok") {
        bool seen = false;
        // A timer of this call's own, so it can never fire into a later test.
        QTimer step;
        step.setSingleShot(true);
        // The click below opens the dialog modally and returns only when it closes; this
        // zero-delay timer fires inside the dialog's own event loop, finds it as the active modal
        // widget, runs `edit`, and then clicks the close button by its object name.
        QObject::connect(&step, &QTimer::timeout, [&] {
            auto* dialog = dynamic_cast<MarkSettingsDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no settings dialog";
                return;
            }
            seen = true;
            edit(*dialog);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(close)),
                              Qt::LeftButton);
        });
        step.start(0);
        QTest::mouseClick(Control("按钮3"), Qt::LeftButton);
        // `seen` stays false when the timer found no modal dialog, meaning the button opened
        // nothing.
        EXPECT_TRUE(seen);
    }

    // Runs the window's batch into the test's program folder; the messages it showed.
    std::vector<test::CaughtMessage> Run() {
        test::MessageCatcher catcher;
        // The catcher collects the message boxes shown while it lives; the run writes beneath the
        // program folder, where Output looks for the files.
        RunBatch(window->Operations(), OutputFolderPlaces{program.path().toStdString(), "", ""});
        return catcher.Messages();
    }

    QString Output(const QString& source) const {
        // Worked: "/s/small.png" gives the program folder plus "/水印生成/small.jpg". In the default
        // output form the bytes are PNG data under that name, which is why tests decode these
        // files as PNG.
        return program.path() + "/水印生成/" + QFileInfo(source).completeBaseName() + ".jpg";
    }

    QByteArray ReadAll(const QString& path) {
        QFile file(path);
        // EXPECT rather than ASSERT: a file that will not open gives an empty array, which the
        // caller's own comparison then fails.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    QTemporaryDir program;
    QTemporaryDir sources;
    std::unique_ptr<MainWindow> window;
};

// The choice of language: the variable wins, then an English locale; every other locale
// keeps the Chinese texts.
TEST_F(MarkSettingsTest, LanguageFollowsTheVariableThenTheLocale) {
    // Worked: "EN" wins over de_DE, so the variable is matched regardless of case; "fr" is not one
    // of the languages and falls through to en_US or zh_TW; the C locale and every non-English
    // locale keep Chinese.
    const struct {
        const char* variable;
        const char* locale;
        const char* language;
    } cases[] = {
        {"", "zh_CN", "zh"},   {"", "en_US", "en"},   {"", "en_GB", "en"},   {"", "de_DE", "zh"},
        {"", "C", "zh"},       {"en", "zh_CN", "en"}, {"zh", "en_US", "zh"}, {"EN", "de_DE", "en"},
        {"fr", "en_US", "en"}, {"fr", "zh_TW", "zh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " / " + c.locale);
        EXPECT_EQ(InstallTranslation(QString::fromUtf8(c.variable), QString::fromUtf8(c.locale)),
                  QString::fromUtf8(c.language));
        // One string of the RunBatch context shows the translation is loaded, not merely chosen.
        EXPECT_EQ(QCoreApplication::translate("RunBatch", "完成"),
                  QString::fromUtf8(std::string_view(c.language) == "en" ? "Done" : "完成"));
    }
}

TEST_F(MarkSettingsTest, SettingsButtonSitsInTheFreeSpaceAndGivesWayToTheProgressBar) {
    auto* button = Control<QPushButton>("按钮3");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parentWidget(), Control("分组框1"));
    EXPECT_EQ(button->text(), QStringLiteral("水印设置…"));
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(button->autoDefault());
    // Below both group boxes and inside 分组框1, clear of every control of the design.
    EXPECT_GT(button->geometry().top(), Control("分组框3")->geometry().bottom());
    // The bottom must stay at least two pixels inside the height of 分组框1.
    EXPECT_LE(button->geometry().bottom(), Control("分组框1")->height() - 2);
    for (const char* name : {"单选框1", "单选框2", "分组框2", "分组框3"}) {
        EXPECT_FALSE(button->geometry().intersects(Control(name)->geometry())) << name;
    }
    // While a run shows progress the button is hidden and 进度条1 takes its place; hiding the
    // progress brings the button back.
    window->Operations().ShowProgress(1, 3);
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(Control("进度条1")->isVisible());
    window->Operations().HideProgress();
    EXPECT_TRUE(button->isVisible());
}

// A look with every field away from the window's values.
MarkOptions UnusualLook() {
    // Every value differs from a default MarkOptions, so a field that saving or loading drops
    // shows up as a mismatch in ExpectSameLook.
    MarkOptions look;
    look.text.face = "Noto Sans CJK SC";
    look.text.emSize = 42;
    look.text.sizePercent = 4.5;
    look.text.colour = 0x123456;
    look.text.alpha = 128;
    look.text.style = 5;
    look.text.outline = Outline{0xFF00FF00, 3.5};
    look.text.shadow = Shadow{0x40000000, 6};
    look.picture.scalePercent = 55;
    look.picture.widthPercent = 12.5;
    look.picture.opacityPercent = 40;
    look.picture.rotateFlip = 6;
    look.place.mode = 5;
    look.place.x = -20;
    look.place.y = 3000;
    look.place.margin = Length{2.5, true};
    look.place.tile = true;
    look.place.spacingPercent = 7;
    look.place.angle = -30;
    return look;
}

void ExpectSameLook(const MarkOptions& a, const MarkOptions& b) {
    EXPECT_EQ(a.text.face, b.text.face);
    EXPECT_EQ(a.text.emSize, b.text.emSize);
    EXPECT_DOUBLE_EQ(a.text.sizePercent, b.text.sizePercent);
    EXPECT_EQ(a.text.colour, b.text.colour);
    EXPECT_EQ(a.text.alpha, b.text.alpha);
    EXPECT_EQ(a.text.style, b.text.style);
    // The ASSERT ends the helper before an absent outline or shadow could be dereferenced below;
    // EXPECT_DOUBLE_EQ on the fractional fields allows a few units in the last place.
    ASSERT_EQ(a.text.outline.has_value(), b.text.outline.has_value());
    if (a.text.outline) {
        EXPECT_EQ(a.text.outline->argb, b.text.outline->argb);
        EXPECT_DOUBLE_EQ(a.text.outline->width, b.text.outline->width);
    }
    ASSERT_EQ(a.text.shadow.has_value(), b.text.shadow.has_value());
    if (a.text.shadow) {
        EXPECT_EQ(a.text.shadow->argb, b.text.shadow->argb);
        EXPECT_DOUBLE_EQ(a.text.shadow->offset, b.text.shadow->offset);
    }
    EXPECT_EQ(a.picture.scalePercent, b.picture.scalePercent);
    EXPECT_DOUBLE_EQ(a.picture.widthPercent, b.picture.widthPercent);
    EXPECT_EQ(a.picture.opacityPercent, b.picture.opacityPercent);
    EXPECT_EQ(a.picture.rotateFlip, b.picture.rotateFlip);
    EXPECT_EQ(a.place.mode, b.place.mode);
    EXPECT_EQ(a.place.x, b.place.x);
    EXPECT_EQ(a.place.y, b.place.y);
    EXPECT_DOUBLE_EQ(a.place.margin.value, b.place.margin.value);
    EXPECT_EQ(a.place.margin.percent, b.place.margin.percent);
    EXPECT_EQ(a.place.tile, b.place.tile);
    EXPECT_DOUBLE_EQ(a.place.spacingPercent, b.place.spacingPercent);
    EXPECT_DOUBLE_EQ(a.place.angle, b.place.angle);
}

TEST_F(MarkSettingsTest, StoredLookComesBackAndDamagedValuesFallBack) {
    QTemporaryDir folder;
    const QString file = folder.filePath("zandolex.ini");
    {
        // Each QSettings lives in its own scope; its destructor writes the keys out, so the second
        // object reads them from the file and not from memory.
        QSettings settings(file, QSettings::IniFormat);
        SaveMarkSettings(settings, UnusualLook());
    }
    {
        QSettings settings(file, QSettings::IniFormat);
        ExpectSameLook(LoadMarkSettings(settings), UnusualLook());
    }
    // Values a hand or a broken disk may leave: each takes the window's value alone.
    const struct {
        const char* key;
        const char* value;
    } damaged[] = {
        {"text/face", ""},
        {"text/emSize", "-5"},
        {"text/emSize", "x"},
        {"text/alpha", "300"},
        {"text/colour", "-1"},
        {"text/sizePercent", "nan"},
        {"place/mode", "11"},
        {"place/mode", "-1"},
        {"picture/rotateFlip", "8"},
        {"picture/scalePercent", "0"},
        {"place/marginPercent", "maybe"},
        {"place/angle", "inf"},
    };
    // Each damaged key goes into a freshly cleared file of version 1 holding nothing else, so the
    // loaded look must be the default one: the bad value is refused, and text such as "x", "nan"
    // or "inf" must not reach the look.
    for (const auto& d : damaged) {
        SCOPED_TRACE(std::string(d.key) + "=" + d.value);
        QSettings settings(folder.filePath("damaged.ini"), QSettings::IniFormat);
        settings.clear();
        settings.setValue("mark/version", 1);
        settings.setValue(QStringLiteral("mark/") + QString::fromUtf8(d.key),
                          QString::fromUtf8(d.value));
        ExpectSameLook(LoadMarkSettings(settings), MarkOptions{});
    }
    // A file of another version is not read as this one.
    QSettings other(folder.filePath("other.ini"), QSettings::IniFormat);
    SaveMarkSettings(other, UnusualLook());
    // The version is overwritten after a full save, so every key holds a valid value, yet the
    // whole file is passed over.
    other.setValue("mark/version", 2);
    ExpectSameLook(LoadMarkSettings(other), MarkOptions{});
}

TEST_F(MarkSettingsTest, DialogChoiceReachesTheRunAndSurvivesARestart) {
    const QString small = sources.filePath("small.png");
    const QString large = sources.filePath("large.png");
    SavePicture(Filled(320, 200, Qt::white), small);
    SavePicture(Filled(1000, 700, Qt::white), large);
    const QString mark = sources.filePath("mark.png");
    // At the 50 % scale chosen below, this 40 x 20 red mark draws as 20 x 10.
    SavePicture(Filled(40, 20, Qt::red), mark);
    List({small, large});

    EditInDialog([&](MarkSettingsDialog& dialog) {
        // Tab 1 is the picture page; anchor5 gives place mode 5, as the checks below show, and the
        // path set here reaches 编辑框2.
        dialog.findChild<QTabWidget*>("kind")->setCurrentIndex(1);
        dialog.findChild<QLineEdit*>("path")->setText(mark);
        dialog.findChild<QDoubleSpinBox*>("pictureSize")->setValue(50);
        QTest::mouseClick(dialog.findChild<QToolButton*>("anchor5"), Qt::LeftButton);
    });
    // The dialog's path and mark reach the window's boxes.
    EXPECT_EQ(Control<QLineEdit>("编辑框2")->text(), mark);
    EXPECT_TRUE(Control<QRadioButton>("单选框2")->isChecked());
    EXPECT_EQ(window->Look().place.mode, 5);
    EXPECT_EQ(window->Look().picture.scalePercent, 50);

    const auto messages = Run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("完成"));
    // The 20 x 10 mark in the lower-right corner, 5 pixels from both edges, on either size.
    for (const QString& source : {small, large}) {
        SCOPED_TRACE(source.toStdString());
        const test::StrictPng png = test::DecodePngFileStrictly(Output(source).toStdString());
        ASSERT_TRUE(png.ok) << png.error;
        const std::uint32_t w = png.width, h = png.height;
        // Worked: a 20 x 10 mark 5 px from the right and bottom covers columns w-25 to w-6 and
        // rows h-15 to h-6; the red checks hit its opposite corners and the white ones the pixel
        // just past each edge, so a size or margin off by one fails.
        EXPECT_EQ(png.Argb(w - 25, h - 15), 0xFFFF0000u);
        EXPECT_EQ(png.Argb(w - 6, h - 6), 0xFFFF0000u);
        EXPECT_EQ(png.Argb(w - 26, h - 15), 0xFFFFFFFFu);
        EXPECT_EQ(png.Argb(w - 5, h - 6), 0xFFFFFFFFu);
        EXPECT_EQ(png.Argb(w - 6, h - 16), 0xFFFFFFFFu);
        EXPECT_EQ(png.Argb(100, 100), 0xFFFFFFFFu);
    }

    // A new start of the window finds the same look.
    const MarkOptions chosen = window->Look();
    // A new window reading the store must give the same look both through Look and through the
    // operations the run uses.
    OpenWindow();
    ExpectSameLook(window->Look(), chosen);
    ExpectSameLook(window->Operations().MarkLook(), chosen);
}

// The ink of a marked output on a white picture: the box of every pixel that is not white,
// and the darkest channel among them.
struct Ink {
    // Empty until the first ink pixel; darkest stays 255 when there is none.
    QRect box;
    int darkest = 255;
};

Ink InkOf(const test::StrictPng& png) {
    Ink ink;
    for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
            const QRgb pixel = png.Argb(x, y);
            // The smallest channel decides, so a pixel is ink when any channel falls to 250 or
            // below; pure red counts, with darkest 0.
            const int grey = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            if (grey > 250) continue;
            // Uniting one-pixel rects grows the bounding box; the first union with the empty QRect
            // gives that pixel alone.
            ink.box |= QRect(static_cast<int>(x), static_cast<int>(y), 1, 1);
            ink.darkest = std::min(ink.darkest, grey);
        }
    }
    return ink;
}

// A mark sized and kept from the corner as shares of each picture lands at the same place
// relative to pictures of different sizes: exactly for a picture mark, within the glyph's
// own side bearings for text.
TEST_F(MarkSettingsTest, CornerMarkAtFivePercentScalesWithEachPicture) {
    const QString landscape = sources.filePath("landscape.png");
    const QString portrait = sources.filePath("portrait.png");
    SavePicture(Filled(400, 300, Qt::white), landscape);
    SavePicture(Filled(900, 1600, Qt::white), portrait);
    const QString mark = sources.filePath("mark.png");
    SavePicture(Filled(100, 50, Qt::red), mark);
    List({landscape, portrait});

    EditInDialog([&](MarkSettingsDialog& dialog) {
        dialog.findChild<QTabWidget*>("kind")->setCurrentIndex(1);
        dialog.findChild<QLineEdit*>("path")->setText(mark);
        dialog.findChild<QComboBox*>("pictureSizeUnit")->setCurrentIndex(1);
        dialog.findChild<QDoubleSpinBox*>("pictureSize")->setValue(10);
        QTest::mouseClick(dialog.findChild<QToolButton*>("anchor5"), Qt::LeftButton);
        dialog.findChild<QComboBox*>("marginUnit")->setCurrentIndex(1);
        dialog.findChild<QDoubleSpinBox*>("margin")->setValue(5);
    });
    Run();
    // 10 % of the width, 5 % of the shorter side from the right and bottom edges.
    const struct {
        QString source;
        QRect mark;
    } pictures[] = {{landscape, QRect(400 - 40 - 15, 300 - 20 - 15, 40, 20)},
                    {portrait, QRect(900 - 90 - 45, 1600 - 45 - 45, 90, 45)}};
    // Worked: the 100 x 50 mark at 10 % of 400 is 40 x 20, kept 5 % of 300 = 15 px from the edges,
    // so at x 345 and y 265; on 900 x 1600 it is 90 x 45, 45 px in, at 765, 1510. The ink box must
    // match these exactly.
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.source.toStdString());
        const test::StrictPng png =
            test::DecodePngFileStrictly(Output(picture.source).toStdString());
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(InkOf(png).box, picture.mark);
        // The centre pixel shows the box is filled with red, not merely outlined.
        const QPoint inside = picture.mark.center();
        EXPECT_EQ(png.Argb(inside.x(), inside.y()), 0xFFFF0000u);
    }

    // The newcomer's task: a semi-transparent © at 5 % of the shorter side, bottom right.
    EditInDialog([&](MarkSettingsDialog& dialog) {
        dialog.findChild<QTabWidget*>("kind")->setCurrentIndex(0);
        dialog.findChild<MarkTextBox*>("text")->setText(QStringLiteral("©"));
        dialog.findChild<QComboBox*>("textSizeUnit")->setCurrentIndex(1);
        dialog.findChild<QDoubleSpinBox*>("textSize")->setValue(5);
        dialog.findChild<QSpinBox*>("textOpacity")->setValue(50);
    });
    EXPECT_EQ(Control<QLineEdit>("编辑框1")->text(), QStringLiteral("©"));
    EXPECT_TRUE(Control<QRadioButton>("单选框1")->isChecked());
    Run();
    std::vector<double> heights;
    for (const QString& source : {landscape, portrait}) {
        SCOPED_TRACE(source.toStdString());
        const test::StrictPng png = test::DecodePngFileStrictly(Output(source).toStdString());
        ASSERT_TRUE(png.ok) << png.error;
        const Ink ink = InkOf(png);
        ASSERT_FALSE(ink.box.isEmpty());
        const double shorter = std::min(png.width, png.height);
        // Worked: 15 px on the 400 x 300 picture, 45 px on 900 x 1600; the glyph's box may end up
        // to 3 % of the shorter side short of that edge, 9 or 27 px, to allow for its side
        // bearing.
        const double margin = 0.05 * shorter;
        // Half-transparent black on white: mid grey at its darkest, never black.
        EXPECT_GE(ink.darkest, 110);
        EXPECT_LE(ink.darkest, 145);
        // In the corner: the glyph's box ends within its side bearing of the margin.
        EXPECT_LE(ink.box.right(), png.width - margin);
        EXPECT_GE(ink.box.right(), png.width - margin - 0.03 * shorter);
        EXPECT_LE(ink.box.bottom(), png.height - margin);
        EXPECT_GE(ink.box.bottom(), png.height - margin - 0.03 * shorter);
        heights.push_back(ink.box.height() / shorter);
    }
    ASSERT_EQ(heights.size(), 2u);
    // The same visual size: the glyph's height as a share of the shorter side agrees.
    EXPECT_NEAR(heights[0], heights[1], 0.005);
    EXPECT_GT(heights[0], 0.02);
}

TEST_F(MarkSettingsTest, CancelKeepsTheLookAndTheBoxes) {
    // Cancel throws away the new text and anchor: neither the window's text box nor its look
    // changes, and a restart still finds the defaults, so nothing was stored.
    EditInDialog(
        [&](MarkSettingsDialog& dialog) {
            dialog.findChild<MarkTextBox*>("text")->setText(QStringLiteral("changed"));
            QTest::mouseClick(dialog.findChild<QToolButton*>("anchor3"), Qt::LeftButton);
        },
        "cancel");
    EXPECT_EQ(Control<QLineEdit>("编辑框1")->text(), QString());
    ExpectSameLook(window->Look(), MarkOptions{});
    OpenWindow();
    ExpectSameLook(window->Look(), MarkOptions{});
}

// With the window's values, and after "恢复默认", the run writes what the renderers write
// with the window's fixed values.
TEST_F(MarkSettingsTest, DefaultsWriteTheFixedValuesBytes) {
    const QString source = sources.filePath("meadow.png");
    SavePicture(Filled(400, 300, QColor(30, 140, 60)), source);
    const QString mark = sources.filePath("mark.png");
    SavePicture(Filled(60, 40, Qt::blue), mark);
    const ByteBuffer sourceBytes = ReadWholeFile(source.toStdString());
    const ByteBuffer markBytes = ReadWholeFile(mark.toStdString());
    const Utf8Text text = "Zandolex 水印 ©";
    // The renderers, called directly with the window's fixed values, give the expected bytes for
    // the text mark and for the picture mark.
    const ByteBuffer textToday =
        RenderTextWatermark(sourceBytes, "宋体", 100, 0, 0, 255, 0, text, 100, 100);
    const ByteBuffer pictureToday =
        RenderImageWatermark(sourceBytes, markBytes, PlacementGiven, 100, 100, 30, 1, 0);
    ASSERT_FALSE(textToday.empty());
    ASSERT_FALSE(pictureToday.empty());
    // Turns a ByteBuffer into a QByteArray for comparison with the file read back.
    const auto bytes = [](const ByteBuffer& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()),
                          static_cast<qsizetype>(b.size()));
    };
    List({source});
    Control<QLineEdit>("编辑框1")->setText(QString::fromStdString(text));
    Control<QLineEdit>("编辑框2")->setText(mark);

    // First without ever opening the dialog; then after a session that changes the look and the
    // output choices and presses 恢复默认 before OK. Both passes must write the same bytes to the same
    // place.
    for (const bool throughReset : {false, true}) {
        SCOPED_TRACE(throughReset ? "after 恢复默认" : "never opened");
        if (throughReset) {
            EditInDialog([&](MarkSettingsDialog& dialog) {
                dialog.findChild<QDoubleSpinBox*>("textSize")->setValue(33);
                dialog.findChild<QSpinBox*>("textOpacity")->setValue(40);
                dialog.findChild<QCheckBox*>("bold")->setChecked(true);
                dialog.findChild<QDoubleSpinBox*>("pictureSize")->setValue(80);
                QTest::mouseClick(dialog.findChild<QToolButton*>("anchor9"), Qt::LeftButton);
                // The output's choices go back too: PNG data under the source's name.
                dialog.findChild<QComboBox*>("format")->setCurrentIndex(2);
                dialog.findChild<QCheckBox*>("keepMetadata")->setChecked(true);
                dialog.findChild<QSpinBox*>("maxWidth")->setValue(100);
                dialog.findChild<QComboBox*>("naming")->setCurrentIndex(1);
                dialog.findChild<QLineEdit*>("nameText")->setText(QStringLiteral("_wm"));
                dialog.findChild<QComboBox*>("onConflict")->setCurrentIndex(2);
                // Had 恢复默认 kept this folder, the run below would write there and Output would find
                // nothing.
                dialog.findChild<QLineEdit*>("outputDir")->setText(sources.filePath("elsewhere"));
                QTest::mouseClick(dialog.findChild<QPushButton*>("defaults"), Qt::LeftButton);
            });
        }
        // The radio buttons choose the text or the picture mark; both runs write under the same
        // output name, the second replacing the first's bytes.
        Control<QRadioButton>("单选框1")->setChecked(true);
        Run();
        EXPECT_EQ(ReadAll(Output(source)), bytes(textToday));
        Control<QRadioButton>("单选框2")->setChecked(true);
        Run();
        EXPECT_EQ(ReadAll(Output(source)), bytes(pictureToday));
        // The picture mark's bytes must also form a complete PNG for the strict reader, under the
        // .jpg name.
        EXPECT_TRUE(test::DecodePngFileStrictly(Output(source).toStdString()).ok);
    }
}

// What the preview shows is the run's output, scaled down the same way.
TEST_F(MarkSettingsTest, PreviewIsTheRunsOutputScaledDown) {
    const QString first = sources.filePath("first.png");
    const QString second = sources.filePath("second.png");
    QImage gradient(1600, 1000, QImage::Format_RGB32);
    for (int y = 0; y < gradient.height(); ++y) {
        // Each pixel's colour depends on where it lies, so a preview that is shifted or scaled
        // wrongly cannot match.
        for (int x = 0; x < gradient.width(); ++x) {
            gradient.setPixel(x, y, qRgb(x * 255 / 1600, y * 255 / 1000, 128));
        }
    }
    SavePicture(gradient, first);
    SavePicture(Filled(500, 900, Qt::white), second);
    List({first, second});
    Control<QLineEdit>("编辑框1")->setText(QStringLiteral("© 2026"));

    QImage shown;
    EditInDialog([&](MarkSettingsDialog& dialog) {
        // previewSource lists one entry per listed picture, two here.
        auto* choice = dialog.findChild<QComboBox*>("previewSource");
        EXPECT_EQ(choice->count(), 2);
        choice->setCurrentIndex(1);  // the second picture, then back to the first
        dialog.findChild<QDoubleSpinBox*>("textSize")->setValue(160);
        dialog.findChild<QSpinBox*>("x")->setValue(300);
        dialog.findChild<QSpinBox*>("y")->setValue(500);
        choice->setCurrentIndex(0);
        // Switching to the second picture and back makes the first one's preview be drawn again
        // after the other's; the count is read only after the last change, and the wait needs a
        // settled preview newer than it.
        const int before = dialog.PreviewsDrawn();
        EXPECT_TRUE(
            WaitUntil([&] { return dialog.PreviewSettled() && dialog.PreviewsDrawn() > before; }));
        shown = dialog.PreviewShown();
    });
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(640, 400));

    Run();
    const test::StrictPng png = test::DecodePngFileStrictly(Output(first).toStdString());
    ASSERT_TRUE(png.ok) << png.error;
    // Scaling the decoded output with ScaleForPreview into 640 x 440 must give exactly what the
    // dialog showed; worked: 1600 x 1000 scaled by 0.4 is 640 x 400, whose height stays under 440.
    const QImage expected = ScaleForPreview(StrictImage(png), QSize(640, 440));
    ASSERT_EQ(expected.size(), shown.size());
    // Both images are converted to ARGB32 so the comparison is pixel by pixel in one format.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), expected);
    // The mark is there: the preview differs from the unmarked source scaled alike.
    EXPECT_NE(shown, ScaleForPreview(gradient, QSize(640, 440)));
}

// The ink of a dark mark on a white picture: the box around its dark pixels.
QRect DarkArea(const QImage& picture) {
    QRect area;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // A pixel below 128 on qGray counts as dark; the result is the box around all of them,
            // empty when there are none.
            if (qGray(picture.pixel(x, y)) < 128) area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

TEST_F(MarkSettingsTest, PreviewAtOneHundredPercentShowsThePixelsAroundTheMark) {
    const QString photo = sources.filePath("photo.png");
    SavePicture(Filled(3000, 2000, Qt::white), photo);
    List({photo});
    Control<QLineEdit>("编辑框1")->setText(QStringLiteral("水印"));
    QImage whole, actual;
    QSize box;
    EditInDialog([&](MarkSettingsDialog& dialog) {
        box = dialog.PreviewBox();
        // The mark is moved far toward the lower right of the 3000 x 2000 photo, so the one-to-one
        // view must follow it rather than show the picture's middle.
        dialog.findChild<QSpinBox*>("x")->setValue(2200);
        dialog.findChild<QSpinBox*>("y")->setValue(1500);
        const auto settled = [&](int before) {
            return WaitUntil(
                [&] { return dialog.PreviewSettled() && dialog.PreviewsDrawn() > before; });
        };
        // The first drawing is awaited from zero; after the zoom box is ticked, the wait needs a
        // preview newer than the count read before it.
        EXPECT_TRUE(settled(0));
        whole = dialog.PreviewShown();
        const int before = dialog.PreviewsDrawn();
        dialog.findChild<QCheckBox*>("zoom")->setChecked(true);
        EXPECT_TRUE(settled(before));
        actual = dialog.PreviewShown();
    });
    // Fitted, a 3000-pixel photo is shrunk; at 100 % the box is filled one to one.
    EXPECT_EQ(whole.size(), QSize(3000, 2000).scaled(box, Qt::KeepAspectRatio));
    ASSERT_EQ(actual.size(), box);
    Run();
    const test::StrictPng png = test::DecodePngFileStrictly(Output(photo).toStdString());
    ASSERT_TRUE(png.ok) << png.error;
    const QImage output = StrictImage(png).convertToFormat(QImage::Format_ARGB32);
    const QRect mark = DarkArea(output);
    ASSERT_TRUE(mark.isValid());
    const QRect shownMark = DarkArea(actual);
    ASSERT_TRUE(shownMark.isValid());
    // The run's own pixels, one to one: the piece of the output where the mark is shown.
    const QRect piece(mark.topLeft() - shownMark.topLeft(), box);
    EXPECT_EQ(actual.convertToFormat(QImage::Format_ARGB32), output.copy(piece));
    EXPECT_EQ(shownMark.size(), mark.size());
    // Around the mark: its middle is near the middle of the box.
    EXPECT_LE((shownMark.center() - QRect(QPoint(0, 0), box).center()).manhattanLength(), 16);
}

// Run on a screen scaled 2x by e2e_end_message.sh; an unscaled screen has nothing to show.
TEST_F(MarkSettingsTest, PreviewIsDrawnForTheScreensOwnPixels) {
    const QString photo = sources.filePath("large.png");
    SavePicture(Filled(3000, 2000, Qt::white), photo);
    List({photo});
    Control<QLineEdit>("编辑框1")->setText(QStringLiteral("水印"));
    qreal ratio = 1;
    QImage shown;
    QSize box;
    EditInDialog([&](MarkSettingsDialog& dialog) {
        // Ratio and box are read inside the dialog, but the skip comes afterwards in the test
        // body, since GTEST_SKIP inside the lambda would end only the lambda.
        ratio = dialog.devicePixelRatioF();
        box = dialog.PreviewBox();
        EXPECT_TRUE(WaitUntil([&] { return dialog.PreviewSettled() && dialog.PreviewsDrawn(); }));
        shown = dialog.PreviewShown();
    });
    if (ratio == 1) GTEST_SKIP() << "the screen is not scaled";
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.devicePixelRatio(), ratio);
    // The picture fitted to the box in the screen's pixels, not in logical ones.
    const QSize physical = (QSizeF(box) * ratio).toSize();
    EXPECT_EQ(shown.size(), QSize(3000, 2000).scaled(physical, Qt::KeepAspectRatio));
}

TEST_F(MarkSettingsTest, FontBoxSaysWhichFaceIsDrawnInsteadOfAMissingOne) {
    // A face the text renderer draws under its own name.
    QString installed;
    // The first installed family that ResolvedFontFamily maps to its own name is drawn as asked,
    // so its note must stay hidden.
    for (const QString& family : QFontDatabase::families()) {
        if (QString::fromStdString(ResolvedFontFamily(family.toStdString())) == family) {
            installed = family;
            break;
        }
    }
    ASSERT_FALSE(installed.isEmpty());
    // What the run draws for 宋体 here (a CJK family where one is installed).
    const QString stand = QString::fromStdString(ResolvedFontFamily("宋体"));
    const struct {
        QString face;
        bool noted;
        QString says;
    } cases[] = {
        {installed, false, {}},
        {QStringLiteral("宋体"), true, stand.isEmpty() ? QStringLiteral("宋体") : stand},
        {QStringLiteral("Zx No Such Face"), true, QStringLiteral("Zx No Such Face")},
    };
    MarkChoice start;
    // One dialog, never shown, takes each case through SetChoice from the same start; isHidden is
    // checked because isVisible would be false throughout.
    MarkSettingsDialog dialog(start, {}, window.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face.toStdString());
        MarkChoice choice = start;
        choice.look.text.face = c.face.toStdString();
        dialog.SetChoice(choice);
        const auto* note = dialog.findChild<QLabel*>("faceNote");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(!note->isHidden(), c.noted);
        if (c.noted) {
            // The note must name both the face asked for and the face drawn; for a face the
            // renderer does not know, both are the name as given.
            EXPECT_TRUE(note->text().contains(c.face));
            EXPECT_TRUE(note->text().contains(c.says));
        }
    }
}

TEST_F(MarkSettingsTest, OutlineColourIsChosenInTheDialogAndDrawnByTheRun) {
    const QString photo = sources.filePath("outline.png");
    SavePicture(Filled(800, 500, Qt::white), photo);
    List({photo});
    Control<QLineEdit>("编辑框1")->setText(QStringLiteral("水印"));
    EditInDialog([&](MarkSettingsDialog& dialog) {
        // The outline is turned on with a width of 6 first, so the colour chosen next has
        // something to draw.
        dialog.findChild<QCheckBox*>("outline")->setChecked(true);
        dialog.findChild<QDoubleSpinBox*>("outlineWidth")->setValue(6);
        // A second modal loop: the colour button opens a QColorDialog, and inside that dialog's
        // loop this timer sets pure red and accepts; a failed ASSERT there leaves only the lambda.
        QTimer pick;
        pick.setSingleShot(true);
        QObject::connect(&pick, &QTimer::timeout, [&] {
            auto* chooser = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr);
            chooser->setCurrentColor(QColor(255, 0, 0));
            chooser->accept();
        });
        pick.start(0);
        QTest::mouseClick(dialog.findChild<QPushButton*>("outlineColour"), Qt::LeftButton);
        // The colour reaches the dialog's choice, as opaque red in ARGB, before OK is pressed.
        ASSERT_TRUE(dialog.Choice().look.text.outline.has_value());
        EXPECT_EQ(dialog.Choice().look.text.outline->argb, 0xFFFF0000u);
    });
    ASSERT_TRUE(window->Look().text.outline.has_value());
    EXPECT_EQ(window->Look().text.outline->argb, 0xFFFF0000u);
    Run();
    const QImage output(Output(photo));
    ASSERT_FALSE(output.isNull());
    int red = 0;
    for (int y = 0; y < output.height(); ++y) {
        for (int x = 0; x < output.width(); ++x) {
            const QColor c = output.pixelColor(x, y);
            // A strongly red pixel has red above 200 and green and blue below 60; more than 100 of
            // them show the outline was drawn in the chosen colour.
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
        }
    }
    EXPECT_GT(red, 100);
}

TEST_F(MarkSettingsTest, PreviewWithAnEmptyListShowsTheSample) {
    MarkChoice choice;
    choice.text = QStringLiteral("©");
    MarkSettingsDialog dialog(choice, {});
    // With no pictures the preview offers one entry, the neutral sample, and shows it marked by
    // RenderWithLook and scaled into the preview box.
    EXPECT_EQ(dialog.findChild<QComboBox*>("previewSource")->count(), 1);
    ASSERT_TRUE(WaitUntil([&] { return dialog.PreviewSettled() && dialog.PreviewsDrawn() > 0; }));
    const ByteBuffer marked = RenderWithLook(NeutralSample(), choice);
    QImage full;
    ASSERT_TRUE(full.loadFromData(reinterpret_cast<const uchar*>(marked.data()),
                                  static_cast<int>(marked.size()), "PNG"));
    EXPECT_EQ(dialog.PreviewShown(), ScaleForPreview(full, dialog.PreviewBox()));
    // A watermark picture that cannot be read gives no preview, and no crash.
    choice.kind = MarkKind::Picture;
    choice.watermarkPath = sources.filePath("missing.png");
    dialog.SetChoice(choice);
    ASSERT_TRUE(WaitUntil([&] { return dialog.PreviewSettled() && dialog.PreviewsDrawn() > 1; }));
    EXPECT_TRUE(dialog.PreviewShown().isNull());
}

// Every text of a control that shows one, with the room it has for it.
struct ShownText {
    QString owner;
    QString text;
    int room = 0;  // pixels; 0 when the control scrolls or elides by design
    // Width of the text in the control's font, from horizontalAdvance.
    int needed = 0;
};

// Walks every child widget of the window plus its title; only group boxes, radio buttons, push
// buttons, labels and table headers give entries.
std::vector<ShownText> WindowTexts(QWidget& window) {
    std::vector<ShownText> texts;
    texts.push_back({"title", window.windowTitle()});
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const QString name = control->objectName();
        const QFontMetrics metrics(control->font());
        if (auto* group = qobject_cast<QGroupBox*>(control)) {
            // The caption starts 7 + 2 pixels in and needs its padding on the right too.
            texts.push_back({name, group->title(), group->width() - 7 - 4,
                             metrics.horizontalAdvance(group->title())});
        } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
            QStyleOptionButton option;
            option.initFrom(radio);
            // The room beside the round indicator: the style's indicator width and label spacing
            // come off the button's width.
            const int indicator =
                radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &option, radio) +
                radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, radio);
            texts.push_back({name, radio->text(), radio->width() - indicator,
                             metrics.horizontalAdvance(radio->text())});
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QStyleOptionButton option;
            option.initFrom(button);
            const int margin =
                2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
            texts.push_back({name, button->text(), button->width() - margin,
                             metrics.horizontalAdvance(button->text())});
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            // A label's whole width is its room.
            texts.push_back(
                {name, label->text(), label->width(), metrics.horizontalAdvance(label->text())});
        } else if (auto* list = qobject_cast<QTableWidget*>(control)) {
            // Each column header must fit its section less 8 pixels, measured in the header's own
            // font; every column needs a header item, since it is dereferenced.
            for (int column = 0; column < list->columnCount(); ++column) {
                const QString header = list->horizontalHeaderItem(column)->text();
                texts.push_back(
                    {name, header, list->horizontalHeader()->sectionSize(column) - 8,
                     QFontMetrics(list->horizontalHeader()->font()).horizontalAdvance(header)});
            }
        }
    }
    return texts;
}

TEST_F(MarkSettingsTest, EnglishWindowHasNoChineseLeftAndEveryTextFits) {
    // Chinese first, then English: in both every text with a room must fit it, and only the
    // English window must be free of CJK.
    for (const char* language : {"zh", "en"}) {
        SCOPED_TRACE(language);
        ASSERT_EQ(InstallTranslation(QString::fromLatin1(language), QString()),
                  QString::fromLatin1(language));
        OpenWindow();
        const bool english = std::string_view(language) == "en";
        for (const ShownText& shown : WindowTexts(*window)) {
            SCOPED_TRACE(shown.owner.toStdString() + ": " + shown.text.toStdString());
            if (english) {
                EXPECT_FALSE(HasCjk(shown.text));
            }
            if (shown.room > 0) {
                EXPECT_LE(shown.needed, shown.room);
            }
        }
        EXPECT_EQ(Control<QGroupBox>("分组框1")->title(),
                  english ? QStringLiteral("Settings") : QStringLiteral("设置"));
    }
    // The English window in the dialog and in the run's messages.
    InstallTranslation(QStringLiteral("en"), QString());
    OpenWindow();
    // The file does not exist, so the run marks nothing and fails one, which produces the English
    // message checked below.
    List({sources.filePath("absent.png")});
    Control<QLineEdit>("编辑框1")->setText(QStringLiteral("©"));
    const auto messages = Run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("Information"));
    EXPECT_EQ(messages[0].buttons,
              (QStringList{QStringLiteral("OK"), QStringLiteral("Open Folder")}));
    // The temporary folder's path is cut out, so only the message's own words are judged.
    EXPECT_FALSE(HasCjk(QString(messages[0].text).remove(sources.path())))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.startsWith(
        QStringLiteral("Done\nMarked 0, 1 failed\n\n1 file(s) gave no output:")));

    MarkSettingsDialog dialog(MarkChoice{}, {});
    for (QWidget* control : dialog.findChildren<QWidget*>()) {
        // Installed fonts' names, in the box and in the note on the face drawn.
        if (control->objectName() == QLatin1String("face") ||
            control->objectName() == QLatin1String("faceNote")) {
            continue;
        }
        // Tooltips, placeholders, button texts, labels, group titles, combo entries and tab titles
        // of each remaining widget are gathered and checked.
        QStringList texts{control->toolTip()};
        if (auto* edit = qobject_cast<QLineEdit*>(control)) texts << edit->placeholderText();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) texts << button->text();
        if (auto* label = qobject_cast<QLabel*>(control)) texts << label->text();
        if (auto* group = qobject_cast<QGroupBox*>(control)) texts << group->title();
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
            for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
        }
        for (const QString& text : texts) {
            EXPECT_FALSE(HasCjk(text))
                << control->objectName().toStdString() << ": " << text.toStdString();
        }
    }
    EXPECT_FALSE(HasCjk(dialog.windowTitle()));
}

// ---- The output's choices and the command line ----------------------------------------------

// A JPEG photo with an author and a location in its EXIF, as a camera writes them.
QByteArray PhotoWithLocation() {
    // A plain blue JPEG encoded by Qt, to which the EXIF is added afterwards.
    QImage picture(360, 240, QImage::Format_RGB32);
    picture.fill(QColor(70, 120, 170));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "JPEG"));
    // WithMetadata writes the EXIF into the JPEG: an artist plus a GPS latitude with its
    // reference, so both keeping and stripping can be seen.
    return test::WithMetadata(jpeg, [&](Exiv2::Image& image) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Artist"] = "Ada Photographer";
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        Exiv2::URationalValue latitude;
        latitude.read("48/1 51/1 24/1");
        exif["Exif.GPSInfo.GPSLatitude"] = latitude;
        image.setExifData(exif);
    });
}

Exiv2::ExifData ExifOf(const QByteArray& bytes) {
    // Exiv2 opens the image from memory and reads its metadata; the EXIF comes back by value.
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                           static_cast<long>(bytes.size()));
    image->readMetadata();
    return image->exifData();
}

bool HasExif(const Exiv2::ExifData& exif, const char* key) {
    // findKey gives end() when the key is absent.
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}

// The output read back whole by a reader that is not ours: the strict PNG reader, libjpeg or
// libwebp.
QSize DecodedSize(const QByteArray& bytes, const QString& extension) {
    // PNG goes to the strict reader, WebP to libwebp, anything else to libjpeg; a PNG the strict
    // reader refuses gives an empty size on top of the failure.
    if (extension == ".png") {
        const test::StrictPng png = test::DecodePngStrictly(bytes);
        EXPECT_TRUE(png.ok) << png.error;
        return png.ok ? QSize(static_cast<int>(png.width), static_cast<int>(png.height)) : QSize();
    }
    const QImage image =
        extension == ".webp" ? test::DecodeWithLibwebp(bytes) : test::DecodeWithLibjpeg(bytes);
    return image.size();
}

// Each output choice made in the dialog, the size limit among them: the line 复制为命令 puts
// on the clipboard, run by the real command line, writes the same bytes as the window's own
// run, under the same name; the output is read whole by an independent reader at the size
// asked, and kept metadata is there (without the location when asked).
TEST_F(MarkSettingsTest, CopiedCommandWritesTheWindowsBytesForEveryOutputChoice) {
    const QString photo = sources.filePath("photo.jpg");
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PhotoWithLocation());
    }
    // The source must carry a location, so its absence in an output comes from stripping it.
    ASSERT_TRUE(HasExif(ExifOf(ReadAll(photo)), "Exif.GPSInfo.GPSLatitude"));
    // A name a shell would split, for the watermark picture and the output folder.
    const QString mark = sources.filePath("my mark's.png");
    SavePicture(Filled(60, 30, Qt::red), mark);
    const QString outputs = sources.filePath("out put");
    List({photo});

    // Each case changes the dialog as the one before left it.
    const struct {
        // Cases run in order on whatever the previous case left, since the dialog opens with the
        // window's kept choice; each gives the output's name, its pixel size and which EXIF keys
        // survive.
        const char* what;
        std::function<void(MarkSettingsDialog&)> edit;
        const char* output;  // the output's name
        QSize size;          // its picture's
        bool keepsExif, keepsLocation;
    } cases[] = {
        {"text at an anchor as PNG, metadata without the location, a suffix",
         [&](MarkSettingsDialog& d) {
             d.findChild<QTabWidget*>("kind")->setCurrentIndex(0);
             d.findChild<MarkTextBox*>("text")->setText(QStringLiteral("© 2026 it's \"Ada\""));
             d.findChild<QComboBox*>("textSizeUnit")->setCurrentIndex(1);
             d.findChild<QDoubleSpinBox*>("textSize")->setValue(12);
             d.findChild<QSpinBox*>("textOpacity")->setValue(60);
             d.findChild<QCheckBox*>("outline")->setChecked(true);
             QTest::mouseClick(d.findChild<QToolButton*>("anchor5"), Qt::LeftButton);
             d.findChild<QComboBox*>("format")->setCurrentIndex(1);
             d.findChild<QCheckBox*>("keepMetadata")->setChecked(true);
             d.findChild<QCheckBox*>("stripGps")->setChecked(true);
             d.findChild<QComboBox*>("naming")->setCurrentIndex(1);
             d.findChild<QLineEdit*>("nameText")->setText(QStringLiteral("_wm"));
             // Worked: a width limit of 200 on the 360 x 240 photo gives 200 x 133, the height
             // being 240 x 200 / 360 = 133.3.
             d.findChild<QSpinBox*>("maxWidth")->setValue(200);
         },
         "photo_wm.png", QSize(200, 133), true, false},
        {"a text that starts with a dash as JPEG at quality 70, a template, rename",
         [&](MarkSettingsDialog& d) {
             d.findChild<MarkTextBox*>("text")->setText(QStringLiteral("-x $HOME `y`"));
             d.findChild<QCheckBox*>("keepMetadata")->setChecked(false);
             d.findChild<QComboBox*>("format")->setCurrentIndex(2);
             d.findChild<QSpinBox*>("quality")->setValue(70);
             d.findChild<QComboBox*>("naming")->setCurrentIndex(2);
             d.findChild<QLineEdit*>("nameText")->setText(QStringLiteral("{n}-{name}"));
             d.findChild<QComboBox*>("onConflict")->setCurrentIndex(2);
             // With the width limit back at 0, only the height of 120 acts: 360 x 240 becomes 180
             // x 120.
             d.findChild<QSpinBox*>("maxWidth")->setValue(0);
             d.findChild<QSpinBox*>("maxHeight")->setValue(120);
         },
         "1-photo.jpg", QSize(180, 120), false, false},
        {"the photo's own fields on two lines in the corner",
         [&](MarkSettingsDialog& d) {
             d.findChild<MarkTextBox*>("text")->setText(
                 QStringLiteral("{artist|nobody} {n}/{count}\\n{name} {width}x{height}"));
             d.findChild<QCheckBox*>("fields")->setChecked(true);
         },
         "1-photo.jpg", QSize(180, 120), false, false},
        {"a turned picture mark as WebP with its metadata, skip",
         [&](MarkSettingsDialog& d) {
             d.findChild<QTabWidget*>("kind")->setCurrentIndex(1);
             d.findChild<QLineEdit*>("path")->setText(mark);
             d.findChild<QComboBox*>("pictureSizeUnit")->setCurrentIndex(1);
             d.findChild<QDoubleSpinBox*>("pictureSize")->setValue(20);
             d.findChild<QComboBox*>("rotateFlip")->setCurrentIndex(1);
             QTest::mouseClick(d.findChild<QToolButton*>("anchor9"), Qt::LeftButton);
             d.findChild<QComboBox*>("format")->setCurrentIndex(3);
             d.findChild<QSpinBox*>("quality")->setValue(80);
             d.findChild<QCheckBox*>("keepMetadata")->setChecked(true);
             d.findChild<QCheckBox*>("stripGps")->setChecked(false);
             // Naming 0 keeps the source's name with the WebP extension, and with the height limit
             // back at 0 the photo keeps its 360 x 240.
             d.findChild<QComboBox*>("naming")->setCurrentIndex(0);
             d.findChild<QComboBox*>("onConflict")->setCurrentIndex(1);
             d.findChild<QSpinBox*>("maxHeight")->setValue(0);
         },
         "photo.webp", QSize(360, 240), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString line;
        EditInDialog([&](MarkSettingsDialog& dialog) {
            c.edit(dialog);
            // Set for every case, so both the copied line and the window's run write to the folder
            // whose name holds a space.
            dialog.findChild<QLineEdit*>("outputDir")->setText(outputs);
            QTest::mouseClick(dialog.findChild<QPushButton*>("copyCommand"), Qt::LeftButton);
            line = QGuiApplication::clipboard()->text();
        });
        // The line begins with the command's name; that word is swapped below for the quoted path
        // of the real executable, and the quoted photo is appended, as a user would paste it.
        ASSERT_TRUE(line.startsWith(QStringLiteral("zandolex-cli "))) << line.toStdString();

        // The line as a user pastes it into a shell, with the picture added.
        QDir(outputs).removeRecursively();
        const QString command =
            QString::fromStdString(ShellQuoted(test::CliUnderTest(ZX_CLI_PATH).toStdString())) +
            line.mid(QStringLiteral("zandolex-cli").size()) + ' ' +
            QString::fromStdString(ShellQuoted(photo.toStdString()));
        // Run through /bin/sh -c, so the shell itself splits the line: spaces, apostrophes,
        // quotes, $HOME and backticks in the texts and paths must arrive intact.
        const test::ProgramRun cli = test::RunProgram(QStringLiteral("/bin/sh"), {"-c", command});
        ASSERT_EQ(cli.exitCode, 0) << line.toStdString() << "\n" << cli.err.toStdString();
        const QString output = outputs + '/' + QString::fromUtf8(c.output);
        const QByteArray fromCli = ReadAll(output);
        ASSERT_FALSE(fromCli.isEmpty()) << line.toStdString();

        // Emptied before each run, the command line's and the window's, so each writes a fresh
        // file and the conflict choice never finds one to act on.
        QDir(outputs).removeRecursively();
        const auto messages = Run();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QStringLiteral("完成"));
        const QByteArray fromWindow = ReadAll(output);
        // The command line and the window must write identical bytes under the same name.
        EXPECT_TRUE(fromWindow == fromCli) << line.toStdString();

        const QString extension = output.mid(output.lastIndexOf('.'));
        // The extension picks the reader, and the decoded size must be the one the limits give.
        EXPECT_EQ(DecodedSize(fromWindow, extension), c.size);
        const Exiv2::ExifData exif = ExifOf(fromWindow);
        EXPECT_EQ(HasExif(exif, "Exif.Image.Artist"), c.keepsExif);
        EXPECT_EQ(HasExif(exif, "Exif.GPSInfo.GPSLatitude"), c.keepsLocation);
    }
}

// The choices are kept for the next start under the command line's names; values a hand may
// leave that the fields refuse take the defaults one by one.
TEST_F(MarkSettingsTest, OutputChoicesSurviveARestartAndDamagedOnesFallBack) {
    EditInDialog([&](MarkSettingsDialog& dialog) {
        dialog.findChild<QComboBox*>("format")->setCurrentIndex(2);
        dialog.findChild<QSpinBox*>("quality")->setValue(75);
        dialog.findChild<QComboBox*>("naming")->setCurrentIndex(2);
        dialog.findChild<QLineEdit*>("nameText")->setText(QStringLiteral("{parent}-{name}, 2"));
        dialog.findChild<QComboBox*>("onConflict")->setCurrentIndex(2);
    });
    OpenWindow();
    // Kept across the restart: format index 2 is JPEG and conflict index 2 is rename, as these
    // checks show.
    const JobSettings& kept = window->OutputChoices();
    EXPECT_EQ(kept.output.format, OutputFormat::Jpeg);
    EXPECT_EQ(kept.output.quality, 75);
    EXPECT_EQ(kept.naming.nameTemplate, "{parent}-{name}, 2");
    EXPECT_EQ(kept.onConflict, OnConflict::Rename);
    EditInDialog([&](MarkSettingsDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QComboBox*>("format")->currentIndex(), 2);
        EXPECT_EQ(dialog.findChild<QLineEdit*>("nameText")->text(),
                  QStringLiteral("{parent}-{name}, 2"));
    });

    QTemporaryDir folder;
    QSettings settings(folder.filePath("damaged.ini"), QSettings::IniFormat);
    // Each key is judged alone: the unknown format, the quality of 500 and the template with an
    // unknown field fall back to their defaults, while the valid suffix and skip are still read.
    settings.setValue("output/format", "bmp");
    settings.setValue("output/quality", "500");
    settings.setValue("output/name", "{nope}");
    settings.setValue("output/suffix", "_ok");
    settings.setValue("output/on-conflict", "skip");
    const JobSettings read = LoadOutputSettings(settings);
    EXPECT_EQ(read.output.format, OutputFormat::PngData);
    EXPECT_EQ(read.output.quality, OutputOptions{}.quality);
    EXPECT_EQ(read.naming.nameTemplate, "");
    EXPECT_EQ(read.naming.suffix, "_ok");
    EXPECT_EQ(read.onConflict, OnConflict::Skip);
}

// A name the outputs cannot take is said below the box, and the dialog waits for a good one.
TEST_F(MarkSettingsTest, UnusableOutputNameKeepsTheDialogOpen) {
    EditInDialog(
        [&](MarkSettingsDialog& dialog) {
            auto* naming = dialog.findChild<QComboBox*>("naming");
            auto* name = dialog.findChild<QLineEdit*>("nameText");
            auto* ok = dialog.findChild<QPushButton*>("ok");
            auto* note = dialog.findChild<QLabel*>("outputNote");
            const struct {
                int naming;
                const char* text;
                bool usable;
            } names[] = {{0, "", true},        {1, "", false},          {1, "_wm", true},
                         {1, "a/b", false},    {2, "{name}_{n}", true}, {2, "{size}", false},
                         {2, "{name}}", false}};
            // Naming 0 needs no text; naming 1 is refused when empty or holding a slash; naming 2
            // is refused for an unknown field or a stray brace. OK is enabled, and the note
            // hidden, exactly for a usable name.
            for (const auto& n : names) {
                SCOPED_TRACE(std::string(n.text) + " as " + std::to_string(n.naming));
                naming->setCurrentIndex(n.naming);
                name->setText(QString::fromUtf8(n.text));
                EXPECT_EQ(ok->isEnabled(), n.usable);
                EXPECT_EQ(note->isVisibleTo(&dialog), !n.usable);
            }
        },
        "cancel");
}

// Answers the next name box (QInputDialog) with `name`, from inside its own loop.
class NameAnswer {
  public:
    // Must be built before the click that opens the name box; the timer checks every 10 ms, and
    // once a QInputDialog is the active modal it stops, fills in the name and accepts. It works
    // only while the object lives, so each one sits in the scope of its click.
    explicit NameAnswer(QString name) : name_(std::move(name)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            timer_.stop();
            box->setTextValue(name_);
            box->accept();
        });
        timer_.start(10);
    }

  private:
    QString name_;
    QTimer timer_;
};

// Presets in the dialog are the command line's files: a look saved in the window gives the
// window's bytes through --preset; loading one brings the look back; a bad one is one message
// and changes nothing; rename and delete act on the files.
TEST_F(MarkSettingsTest, PresetsOfTheDialogAreTheCommandLines) {
    QTemporaryDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Presets are looked up under XDG_CONFIG_HOME, here a temporary folder; Restore's destructor
    // puts the old value back however the test ends.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    struct Restore {
        QByteArray value;
        ~Restore() { qputenv("XDG_CONFIG_HOME", value); }
    } restore{oldConfig};
    const QString presets = config.filePath("zandolex/presets");
    QDir().mkpath(presets);
    {
        QFile bad(presets + "/bad.ini");
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // A preset the loader must refuse for its quality of 500.
        bad.write("[General]\nposition=top-left\nquality=500\n");
    }
    const QString photo = sources.filePath("photo.png");
    SavePicture(Filled(400, 300, QColor(30, 140, 60)), photo);
    List({photo});
    const QString outputs = sources.filePath("window");

    EditInDialog([&](MarkSettingsDialog& d) {
        d.findChild<MarkTextBox*>("text")->setText(QStringLiteral("© Ada, 2026"));
        QTest::mouseClick(d.findChild<QToolButton*>("anchor5"), Qt::LeftButton);
        d.findChild<QComboBox*>("textSizeUnit")->setCurrentIndex(1);
        d.findChild<QDoubleSpinBox*>("textSize")->setValue(8);
        d.findChild<QSpinBox*>("textOpacity")->setValue(50);
        d.findChild<QCheckBox*>("bold")->setChecked(true);
        d.findChild<QComboBox*>("format")->setCurrentIndex(2);
        d.findChild<QSpinBox*>("quality")->setValue(85);
        d.findChild<QComboBox*>("naming")->setCurrentIndex(1);
        d.findChild<QLineEdit*>("nameText")->setText(QStringLiteral("_p"));
        d.findChild<QLineEdit*>("outputDir")->setText(outputs);
        NameAnswer answer(QStringLiteral("corner look"));
        QTest::mouseClick(d.findChild<QPushButton*>("presetSave"), Qt::LeftButton);
        // Saving selects the new preset in the list.
        EXPECT_EQ(d.findChild<QComboBox*>("presets")->currentText(), QStringLiteral("corner look"));
    });
    ASSERT_TRUE(QFileInfo::exists(presets + "/corner look.ini"));
    const QByteArray kept = ReadAll(presets + "/corner look.ini");
    // anchor5 is kept in the file as position=bottom-right.
    EXPECT_TRUE(kept.contains("position=bottom-right")) << kept.toStdString();

    ASSERT_EQ(Run().size(), 1u);
    // The window's run takes its folder and naming from the dialog: photo_p.jpg in the chosen
    // folder, at the source's size since no limit is set.
    const QByteArray fromWindow = ReadAll(outputs + "/photo_p.jpg");
    ASSERT_FALSE(fromWindow.isEmpty());
    EXPECT_EQ(test::DecodeWithLibjpeg(fromWindow).size(), QSize(400, 300));
    const QString elsewhere = sources.filePath("cli");
    test::ProgramOptions environment;
    environment.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // The real command line, given the same config folder and another output folder, must write
    // the window's bytes from the preset alone.
    const test::ProgramRun cli = test::RunProgram(
        test::CliUnderTest(ZX_CLI_PATH),
        {"--preset", "corner look", "--output-dir", elsewhere, photo}, environment);
    ASSERT_EQ(cli.exitCode, 0) << cli.err.toStdString();
    EXPECT_TRUE(ReadAll(elsewhere + "/photo_p.jpg") == fromWindow);

    EditInDialog(
        [&](MarkSettingsDialog& d) {
            auto* list = d.findChild<QComboBox*>("presets");
            EXPECT_EQ(list->count(), 2);
            // Elsewhere first; loading brings the kept look back, the boxes' text stays.
            QTest::mouseClick(d.findChild<QToolButton*>("anchor1"), Qt::LeftButton);
            d.findChild<QComboBox*>("format")->setCurrentIndex(1);
            d.findChild<MarkTextBox*>("text")->setText(QStringLiteral("other"));
            list->setCurrentIndex(list->findText(QStringLiteral("corner look")));
            QTest::mouseClick(d.findChild<QPushButton*>("presetLoad"), Qt::LeftButton);
            EXPECT_TRUE(d.findChild<QToolButton*>("anchor5")->isChecked());
            EXPECT_EQ(d.findChild<QComboBox*>("format")->currentIndex(), 2);
            EXPECT_EQ(d.findChild<QLineEdit*>("nameText")->text(), QStringLiteral("_p"));
            EXPECT_EQ(d.findChild<MarkTextBox*>("text")->text(), QStringLiteral("© Ada, 2026"));

            // A bad preset: one message naming the file, the key and why; nothing changes.
            list->setCurrentIndex(list->findText(QStringLiteral("bad")));
            {
                test::MessageCatcher catcher;
                QTest::mouseClick(d.findChild<QPushButton*>("presetLoad"), Qt::LeftButton);
                ASSERT_EQ(catcher.Messages().size(), 1u);
                const QString said = catcher.Messages()[0].text;
                EXPECT_TRUE(said.contains(presets + "/bad.ini") && said.contains("quality") &&
                            said.contains("500"))
                    << said.toStdString();
            }
            // After the refused load anchor5 is still checked, so nothing of the bad preset was
            // applied.
            EXPECT_TRUE(d.findChild<QToolButton*>("anchor5")->isChecked());

            list->setCurrentIndex(list->findText(QStringLiteral("corner look")));
            {
                NameAnswer answer(QStringLiteral("corner"));
                QTest::mouseClick(d.findChild<QPushButton*>("presetRename"), Qt::LeftButton);
            }
            // Renaming selects the preset under its new name.
            EXPECT_EQ(list->currentText(), QStringLiteral("corner"));
            {
                // Over another preset's name: refused, both files stay.
                test::MessageCatcher catcher;
                NameAnswer answer(QStringLiteral("bad"));
                QTest::mouseClick(d.findChild<QPushButton*>("presetRename"), Qt::LeftButton);
                EXPECT_EQ(catcher.Messages().size(), 1u);
            }
            {
                test::MessageCatcher catcher;  // answers the question with its first button, Yes
                QTest::mouseClick(d.findChild<QPushButton*>("presetDelete"), Qt::LeftButton);
            }
            // Only bad is left in the list after the delete.
            EXPECT_EQ(list->count(), 1);
        },
        "cancel");
    // The rename over bad was refused and corner was deleted, so bad.ini is the only file left.
    EXPECT_EQ(QDir(presets).entryList(QDir::Files), QStringList{"bad.ini"});
}

// The picture RenderWithLook gives for `path` with the dialog's look and `text` typed out.
QImage TypedOut(const QString& path, MarkChoice choice, const QString& text) {
    choice.text = text;
    // Fields off, so `text` is drawn exactly as given; an unreadable path gives empty input to
    // RenderWithLook, and a failed load leaves the result null.
    choice.look.text.fields = false;
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const ByteBuffer marked = RenderWithLook(ByteBuffer(bytes.begin(), bytes.end()), choice);
    QImage full;
    full.loadFromData(reinterpret_cast<const uchar*>(marked.data()),
                      static_cast<int>(marked.size()), "PNG");
    return full;
}

TEST_F(MarkSettingsTest, FieldsBoxFillsThePreviewAndTheRunFromEachPicture) {
    const QString first = sources.filePath("first.png"), second = sources.filePath("second.png");
    SavePicture(Filled(400, 300, Qt::white), first);
    SavePicture(Filled(400, 300, Qt::white), second);
    MarkChoice choice;
    // Neither picture has a lens, so {lens|no lens} fills with the text after the bar, as the
    // expected "no lens" shows.
    choice.text = QStringLiteral("{name} {n}/{count} {lens|no lens}");
    choice.look.text.emSize = 30;
    {
        MarkSettingsDialog dialog(choice, {first, second});
        // Index 1 is the second picture, which counts as 2 of 2.
        dialog.findChild<QComboBox*>("previewSource")->setCurrentIndex(1);
        const auto settled = [&](int drawn) {
            return WaitUntil(
                [&] { return dialog.PreviewSettled() && dialog.PreviewsDrawn() > drawn; });
        };
        ASSERT_TRUE(settled(0));
        // Unticked: the braces as typed.
        const QImage typed =
            ScaleForPreview(TypedOut(second, choice, choice.text), dialog.PreviewBox());
        EXPECT_EQ(dialog.PreviewShown(), typed);
        const int before = dialog.PreviewsDrawn();
        QTest::mouseClick(dialog.findChild<QCheckBox*>("fields"), Qt::LeftButton);
        ASSERT_TRUE(settled(before));
        const QImage filled = ScaleForPreview(
            TypedOut(second, choice, QStringLiteral("second 2/2 no lens")), dialog.PreviewBox());
        EXPECT_EQ(dialog.PreviewShown(), filled);
        EXPECT_NE(filled, typed);
    }

    // Ticked in the dialog, the run fills each row and the choice survives a restart.
    List({first, second});
    Control<QLineEdit>("编辑框1")->setText(choice.text);
    EditInDialog([&](MarkSettingsDialog& dialog) {
        dialog.findChild<QDoubleSpinBox*>("textSize")->setValue(30);
        dialog.findChild<QCheckBox*>("fields")->setChecked(true);
    });
    Run();
    for (const auto& [source, words] :
         {std::pair{first, "first 1/2 no lens"}, std::pair{second, "second 2/2 no lens"}}) {
        const test::StrictPng png = test::DecodePngFileStrictly(Output(source).toStdString());
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(StrictImage(png).convertToFormat(QImage::Format_ARGB32),
                  TypedOut(source, choice, QString::fromUtf8(words))
                      .convertToFormat(QImage::Format_ARGB32))
            << words;
    }
    // Read from the user store with no arguments: the ticked box was kept.
    EXPECT_TRUE(LoadMarkSettings().text.fields);
}

// Shift+Return in the text box starts a new line of the mark; Return alone still presses OK.
// The run draws the two lines, one below the other.
TEST_F(MarkSettingsTest, ShiftReturnStartsANewLineOfTheMark) {
    {
        MarkChoice choice;
        choice.text = QStringLiteral("Line one");
        MarkSettingsDialog dialog(choice, {});
        dialog.show();
        auto* box = dialog.findChild<MarkTextBox*>("text");
        box->setFocus();
        box->moveCursor(QTextCursor::End);
        QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(box, QStringLiteral("Line two"));
        EXPECT_EQ(box->text(), QStringLiteral("Line one\nLine two"));
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Choice().text, QStringLiteral("Line one\nLine two"));
    }

    const QString source = sources.filePath("white.png");
    SavePicture(Filled(800, 600, Qt::white), source);
    List({source});
    Control<QLineEdit>("编辑框1")->setText(QStringLiteral("Line one"));
    EditInDialog([&](MarkSettingsDialog& dialog) {
        auto* box = dialog.findChild<MarkTextBox*>("text");
        box->setFocus();
        box->moveCursor(QTextCursor::End);
        QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(box, QStringLiteral("Line two"));
    });
    EXPECT_EQ(Control<QLineEdit>("编辑框1")->text(), QStringLiteral("Line one\nLine two"));
    Run();
    const test::StrictPng png = test::DecodePngFileStrictly(Output(source).toStdString());
    ASSERT_TRUE(png.ok) << png.error;
    const QImage drawn = StrictImage(png);
    MarkChoice one;
    one.text = QStringLiteral("Line one");
    // The one-line mark drawn with the same look; its ink box marks where the text starts.
    const QRect single = DarkArea(TypedOut(source, one, one.text));
    const QRect both = DarkArea(drawn);
    // Two lines of ink, starting where the one line starts.
    EXPECT_EQ(both.top(), single.top());
    EXPECT_EQ(both.left(), single.left());
    // Two lines must be more than half again as tall as one, e.g. over 30 px when one line is 20.
    EXPECT_GT(both.height(), single.height() * 3 / 2);
}

// With 填充字段 ticked, a text the run would refuse keeps the dialog open and says why.
TEST_F(MarkSettingsTest, AnUnknownFieldKeepsTheDialogOpen) {
    MarkChoice choice;
    MarkSettingsDialog dialog(choice, {});
    auto* box = dialog.findChild<MarkTextBox*>("text");
    auto* fields = dialog.findChild<QCheckBox*>("fields");
    auto* ok = dialog.findChild<QPushButton*>("ok");
    auto* note = dialog.findChild<QLabel*>("fieldsNote");
    const struct {
        const char* text;
        bool ticked;
        bool accepted;
    } cases[] = {
        {"{camera}", true, false}, {"{make", true, false},      {"{model} {{x}}", true, true},
        {"{camera}", false, true}, {"{lens|none}", true, true},
    };
    // Ticked, an unknown field or an unclosed brace is refused, while {lens|none} and doubled
    // braces pass; unticked, any text passes. OK's state and the note follow the same verdict.
    for (const auto& c : cases) {
        fields->setChecked(c.ticked);
        box->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(ok->isEnabled(), c.accepted) << c.text << " ticked " << c.ticked;
        EXPECT_EQ(note->isHidden(), c.accepted) << c.text << " ticked " << c.ticked;
    }
}

}  // namespace
}  // namespace zx
