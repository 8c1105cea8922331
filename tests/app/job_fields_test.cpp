// The job's fields: for every field with a range, the command line (the real executable), the
// window's settings store and the settings dialog's widgets take exactly that range.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <cmath>
#include <functional>

#include "app/mark_settings_dialog.h"
#include "app/mark_settings_store.h"
#include "batch/job_fields.h"
#include "tests/support/run_program.h"

namespace zx {
namespace {

// How each front end holds a field. The store and the dialog hold the look the window can
// choose; fields they do not hold have no key or widget here.
struct Holding {
    // Looked up through FindJobField, whose result RangeOf and Step dereference, so each row must
    // name a field that exists; the same name follows "--" on the command line and begins the
    // refusal message that test expects.
    const char* field;
    // When set, RangeOf reads the field's share range in place of its plain one, and Step goes by
    // tenths even for size, whose plain form steps by whole numbers.
    bool share = false;  // the "N%" form of a length
    // The command line's value for the number n, and what else the option needs to apply.
    std::function<QString(double)> cli{};
    // Arguments put before the option under test; when they hold no "--image", the command-line
    // test puts "--text x" in front so the run has a text mark for the option to apply to.
    QStringList context{};
    // The store's key (under "mark/"), the key that selects the form, and the value read back.
    const char* storeKey = nullptr;
    // Set to true before loading so the stored value belongs to the form it measures: the percent
    // margin, or an outline or shadow that is present; null when the value's key alone is read.
    const char* storeSwitch = nullptr;
    // Reads the field back from the loaded options; the outline and shadow rows give -1 when the
    // loaded look has none.
    std::function<double(const MarkOptions&)> stored{};
    // The dialog's spin box, and the unit box and unit that select its form.
    const char* widget = nullptr;
    // Object name of the combo box whose index `unit` selects the widget's form before its limits
    // are read; null for widgets with one form, whose `unit` is then unused.
    const char* unitBox = nullptr;
    int unit = 0;
    // Every row with a widget sets the dialog's "kind" tabs to this index before the widget is
    // looked up.
    int tab = 0;  // the dialog's page: 0 the text, 1 the picture
};

QString N(double n) {
    // Up to twelve significant digits, so a bound stepped by a tenth prints as its decimal: 5 -
    // 0.1, which is not exactly 4.9 in binary, prints as "4.9".
    return QString::number(n, 'g', 12);
}
QString Percent(double n) {
    // The share form: 12.5 becomes "12.5%".
    return N(n) + '%';
}

const std::vector<Holding>& Holdings() {
    // Built once on first call; a field takes several rows when a front end holds it in more than
    // one form, such as margin and size plain and as shares, or max-size as width and as height.
    // Rows with no store key or widget are checked on the command line alone.
    static const std::vector<Holding> rows = {
        {.field = "mode",
         .cli = N,
         .storeKey = "place/mode",
         .stored = [](const MarkOptions& m) { return m.place.mode; }},
        {.field = "x",
         .cli = N,
         .storeKey = "place/x",
         .stored = [](const MarkOptions& m) { return m.place.x; },
         .widget = "x"},
        {.field = "y",
         .cli = N,
         .storeKey = "place/y",
         .stored = [](const MarkOptions& m) { return m.place.y; },
         .widget = "y"},
        {.field = "margin",
         .cli = N,
         .context = {"--mode", "5"},
         .storeKey = "place/margin",
         .stored = [](const MarkOptions& m) { return m.place.margin.value; },
         .widget = "margin",
         .unitBox = "marginUnit"},
        {.field = "margin",
         .share = true,
         .cli = Percent,
         .context = {"--mode", "5"},
         .storeKey = "place/margin",
         .storeSwitch = "place/marginPercent",
         .stored = [](const MarkOptions& m) { return m.place.margin.value; },
         .widget = "margin",
         .unitBox = "marginUnit",
         .unit = 1},
        {.field = "repeat", .cli = N, .context = {"--mode", "10"}},
        {.field = "spacing",
         .cli = Percent,
         .context = {"--tile"},
         .storeKey = "place/spacingPercent",
         .stored = [](const MarkOptions& m) { return m.place.spacingPercent; },
         .widget = "spacing"},
        {.field = "size",
         .cli = N,
         .storeKey = "text/emSize",
         .stored = [](const MarkOptions& m) { return m.text.emSize; },
         .widget = "textSize",
         .unitBox = "textSizeUnit"},
        {.field = "size",
         .share = true,
         .cli = Percent,
         .storeKey = "text/sizePercent",
         .stored = [](const MarkOptions& m) { return m.text.sizePercent; },
         .widget = "textSize",
         .unitBox = "textSizeUnit",
         .unit = 1},
        {.field = "alpha",
         .cli = N,
         .storeKey = "text/alpha",
         .stored = [](const MarkOptions& m) { return m.text.alpha; }},
        // The text's opacity in the dialog is a share, as the picture's.
        {.field = "opacity", .cli = Percent, .widget = "textOpacity"},
        {.field = "opacity",
         .cli = Percent,
         .context = {"--image", "w.png"},
         .storeKey = "picture/opacityPercent",
         .stored = [](const MarkOptions& m) { return m.picture.opacityPercent; },
         .widget = "pictureOpacity",
         .tab = 1},
        {.field = "outline",
         .cli = [](double n) { return "red:" + N(n); },
         .storeKey = "text/outlineWidth",
         .storeSwitch = "text/outline",
         .stored = [](const MarkOptions& m) { return m.text.outline ? m.text.outline->width : -1; },
         .widget = "outlineWidth"},
        {.field = "shadow",
         .cli = [](double n) { return "black:" + N(n); },
         .storeKey = "text/shadowOffset",
         .storeSwitch = "text/shadow",
         .stored = [](const MarkOptions& m) { return m.text.shadow ? m.text.shadow->offset : -1; },
         .widget = "shadowOffset"},
        {.field = "hint", .cli = N},
        {.field = "scale",
         .cli = N,
         .context = {"--image", "w.png"},
         .storeKey = "picture/scalePercent",
         .stored = [](const MarkOptions& m) { return m.picture.scalePercent; },
         .widget = "pictureSize",
         .unitBox = "pictureSizeUnit",
         .tab = 1},
        {.field = "width",
         .cli = Percent,
         .context = {"--image", "w.png"},
         .storeKey = "picture/widthPercent",
         .stored = [](const MarkOptions& m) { return m.picture.widthPercent; },
         .widget = "pictureSize",
         .unitBox = "pictureSizeUnit",
         .unit = 1,
         .tab = 1},
        {.field = "rotate-flip",
         .cli = N,
         .context = {"--image", "w.png"},
         .storeKey = "picture/rotateFlip",
         .stored = [](const MarkOptions& m) { return m.picture.rotateFlip; }},
        {.field = "angle",
         .cli = N,
         .storeKey = "place/angle",
         .stored = [](const MarkOptions& m) { return m.place.angle; },
         .widget = "angle"},
        {.field = "quality", .cli = N, .context = {"--format", "jpeg"}},
        {.field = "max-size", .cli = [](double n) { return N(n) + "x"; }},
        {.field = "max-size", .cli = [](double n) { return "x" + N(n); }},
    };
    return rows;
}

ValueRange RangeOf(const Holding& h) {
    // The share range is read only for rows with share set, and the field must have one then,
    // since it is dereferenced.
    const JobField& field = *FindJobField(h.field);
    return h.share ? *field.share : field.range;
}

// The step just outside a range: a whole number for whole-number fields, else a tenth, the
// dialog's finest step.
double Step(const Holding& h) {
    const JobField& field = *FindJobField(h.field);
    // Whole-number fields are the Int and Box kinds, and size in its plain form; for them the
    // refused cases are min - 1 and max + 1, for the rest min - 0.1 and max + 0.1.
    const bool whole = field.kind == FieldKind::Int || field.kind == FieldKind::Box ||
                       (field.name == "size" && !h.share);
    return whole ? 1 : 0.1;
}

TEST(JobFields, EveryFieldWithARangeIsWalked) {
    for (const JobField& field : JobFields()) {
        // Only a range whose ends differ counts; a field whose min equals its max has nothing to
        // walk and is passed over.
        const bool ranged = field.range.max > field.range.min;
        if (!ranged) continue;
        const bool walked = std::any_of(Holdings().begin(), Holdings().end(),
                                        [&](const Holding& h) { return field.name == h.field; });
        EXPECT_TRUE(walked) << field.name << " has a range that no front end is checked against";
    }
}

TEST(JobFields, TheCommandLineTakesEachRangeExactly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::ProgramOptions in;
    in.folder = dir.path();
    in.seconds = 60;
    for (const Holding& h : Holdings()) {
        const ValueRange r = RangeOf(h);
        const double step = Step(h);
        // Four cases per row: both ends must be accepted, and a step past either end must be
        // refused.
        const struct {
            double value;
            bool accepted;
        } cases[] = {{r.min, true}, {r.max, true}, {r.min - step, false}, {r.max + step, false}};
        for (const auto& c : cases) {
            QStringList args = h.context;
            // Picture rows already carry "--image w.png"; every other row gets a text mark first.
            // Worked: the outline row at 2 builds "--text x --outline red:2 --dry-run a.png".
            if (!args.contains("--image")) args = QStringList{"--text", "x"} + args;
            args << QStringLiteral("--%1").arg(QLatin1String(h.field)) << h.cli(c.value)
                 << "--dry-run"
                 << "a.png";
            SCOPED_TRACE(args.join(' ').toStdString());
            const test::ProgramRun run =
                test::RunProgram(test::CliUnderTest(ZX_CLI_PATH), args, in);
            if (c.accepted) {
                // An accepted value is judged only by not exiting with 2, the code a refused
                // option gives; any other exit code passes here.
                EXPECT_NE(run.exitCode, 2) << run.err.toStdString();
            } else {
                EXPECT_EQ(run.exitCode, 2);
                // The message must begin with the program's name and this option's "takes" text,
                // so the refusal comes from this option's range check and not from some other
                // error.
                EXPECT_TRUE(run.err.startsWith("zandolex-cli: --" + QByteArray(h.field) + " takes"))
                    << run.err.toStdString();
            }
        }
    }
}

TEST(JobFields, TheSettingsStoreTakesEachRangeExactly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const MarkOptions defaults;
    for (const Holding& h : Holdings()) {
        if (h.storeKey == nullptr) continue;
        const ValueRange r = RangeOf(h);
        const double step = Step(h);
        const struct {
            double value;
            bool accepted;
        } cases[] = {{r.min, true}, {r.max, true}, {r.min - step, false}, {r.max + step, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(h.storeKey) + " = " + N(c.value).toStdString());
            // One file is reused and cleared for each case, so no key from an earlier case is
            // read.
            QSettings settings(dir.filePath("look.ini"), QSettings::IniFormat);
            settings.clear();
            // The loader reads keys only under version 1; the settings test shows a file of
            // version 2 falling back to the defaults.
            settings.setValue("mark/version", 1);
            // Written as N's text, as a hand-edited file would hold it, e.g. under
            // "mark/place/margin".
            settings.setValue(QStringLiteral("mark/%1").arg(QLatin1String(h.storeKey)), N(c.value));
            if (h.storeSwitch != nullptr)
                settings.setValue(QStringLiteral("mark/%1").arg(QLatin1String(h.storeSwitch)),
                                  true);
            const MarkOptions loaded = LoadMarkSettings(settings);
            // A value outside the range takes the default, as a damaged file does.
            double fallback = h.stored(defaults);
            if (h.field == std::string_view("outline")) fallback = Outline{}.width;
            if (h.field == std::string_view("shadow")) fallback = Shadow{}.offset;
            // Exact comparison: an accepted value must read back as the same double that N wrote
            // out.
            EXPECT_EQ(h.stored(loaded), c.accepted ? c.value : fallback);
        }
    }
}

TEST(JobFields, TheDialogsWidgetsTakeEachRangeExactly) {
    // Built with a default choice and no pictures, and never shown; one dialog serves every row,
    // and each row first sets the page and unit it needs.
    MarkSettingsDialog dialog(MarkChoice{}, {});
    for (const Holding& h : Holdings()) {
        if (h.widget == nullptr) continue;
        SCOPED_TRACE(std::string(h.field) + (h.share ? " %" : ""));
        dialog.findChild<QTabWidget*>("kind")->setCurrentIndex(h.tab);
        if (h.unitBox != nullptr) {
            auto* unit = dialog.findChild<QComboBox*>(h.unitBox);
            ASSERT_NE(unit, nullptr);
            // The unit is chosen before the limits are read, since the margin, text size and
            // picture size boxes each hold two forms with different ranges.
            unit->setCurrentIndex(h.unit);
        }
        const ValueRange r = RangeOf(h);
        double lowest = 0, highest = 0;
        std::function<void(double)> set;
        std::function<double()> get;
        // A double spin box is tried first, then an integer one; a widget of neither type fails
        // the row, and the loop moves on to the next.
        if (auto* spin = dialog.findChild<QDoubleSpinBox*>(h.widget)) {
            lowest = spin->minimum();
            highest = spin->maximum();
            set = [spin](double v) { spin->setValue(v); };
            get = [spin] { return spin->value(); };
        } else if (auto* whole = dialog.findChild<QSpinBox*>(h.widget)) {
            lowest = whole->minimum();
            highest = whole->maximum();
            // Past an end by any fraction is past it by a whole step.
            set = [whole](double v) {
                // Rounded away from zero so the integer box really goes past the end: with a tenth
                // step, a max of 100 gives 100.1 and ceil makes 101, and a min of 0 gives -0.1 and
                // floor makes -1. Truncating would land on the ends and prove nothing.
                whole->setValue(static_cast<int>(v < 0 ? std::floor(v) : std::ceil(v)));
            };
            get = [whole] { return static_cast<double>(whole->value()); };
        } else {
            ADD_FAILURE() << "no spin box " << h.widget;
            continue;
        }
        // The widget's limits must equal the field's range exactly, in the form selected above.
        EXPECT_EQ(lowest, r.min);
        EXPECT_EQ(highest, r.max);
        // Typed or stepped past either end, the widget stops at it.
        set(r.max + Step(h));
        // QSpinBox and QDoubleSpinBox clamp setValue to their range, so a value past either end
        // reads back as that end.
        EXPECT_EQ(get(), r.max);
        set(r.min - Step(h));
        EXPECT_EQ(get(), r.min);
    }
    // The eight turn and mirror codes, each a line of its box.
    EXPECT_EQ(dialog.findChild<QComboBox*>("rotateFlip")->count(),
              FindJobField("rotate-flip")->range.max + 1);
}

}  // namespace
}  // namespace zx
