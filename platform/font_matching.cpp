#include "platform/font_matching.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <vector>

namespace zx {
namespace {

// Chinese face names that documents use, and the families and generic name that stand in for
// them. Fontconfig's own configuration does not know these names.
struct ChineseFace {
    const char16_t* names[2];
    const char* families[3];
};
constexpr ChineseFace kChineseFaces[] = {
    {{u"黑体", u"SimHei"}, {"Noto Sans CJK SC", "WenQuanYi Zen Hei", "sans-serif"}},
    {{u"微软雅黑", u"Microsoft YaHei"}, {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "sans-serif"}},
    {{u"楷体", u"KaiTi"}, {"AR PL UKai CN", "AR PL KaitiM GB", "serif"}},
    {{u"仿宋", u"FangSong"}, {"AR PL UMing CN", "Noto Serif CJK SC", "serif"}},
};

// Names that stand for a kind of face rather than one face.
constexpr const char* kGenericNames[] = {"sans-serif", "sans",    "serif",     "monospace", "mono",
                                         "cursive",    "fantasy", "system-ui", "emoji",     "math"};

std::mutex fontconfigMutex;

// The family names fontconfig's configuration puts in place of `family`, leaving out the
// name itself.
std::vector<QString> SubstitutedFamilies(const QByteArray& family) {
    std::vector<QString> families;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return families;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(value));
        if (name.compare(QString::fromUtf8(family), Qt::CaseInsensitive) != 0)
            families.push_back(name);
    }
    FcPatternDestroy(pattern);
    return families;
}

// The family of the installed face that best matches `families` for `language`.
QString BestMatch(const std::vector<QByteArray>& families, const char* language) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return {};
    for (const QByteArray& family : families)
        FcPatternAddString(pattern, FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(family.constData()));
    if (language != nullptr)
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QString found;
    FcChar8* value = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
        found = QString::fromUtf8(reinterpret_cast<const char*>(value));
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

QString MatchFontFamily(const QString& name) {
    if (name.isEmpty()) return {};
    std::lock_guard lock(fontconfigMutex);
    if (!FcInit()) return {};
    for (const ChineseFace& face : kChineseFaces) {
        for (const char16_t* alias : face.names) {
            if (name.compare(QString::fromUtf16(alias), Qt::CaseInsensitive) != 0) continue;
            std::vector<QByteArray> families;
            for (const char* family : face.families) families.emplace_back(family);
            return BestMatch(families, "zh-cn");
        }
    }
    const QByteArray utf8 = name.toUtf8();
    bool known = false;
    for (const char* generic : kGenericNames)
        known = known || name.compare(QLatin1String(generic), Qt::CaseInsensitive) == 0;
    // Fontconfig gives every name some face. A name it knows nothing about gets only the
    // default list, as a name made up on the spot does; such a name is not matched.
    if (!known)
        known = SubstitutedFamilies(utf8) != SubstitutedFamilies("zandolex-no-such-face-5f3a");
    if (!known) return {};
    return BestMatch({utf8}, nullptr);
}

namespace {

// A family of exactly this name as the database lists it (some carry a " [foundry]" suffix),
// ignoring case; empty when none is installed.
QString InstalledFamily(const QString& name) {
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        if (family.compare(name, Qt::CaseInsensitive) == 0) return family;
    }
    for (const QString& family : families) {
        const qsizetype bracket = family.indexOf(QLatin1String(" ["));
        if (bracket > 0 && family.left(bracket).compare(name, Qt::CaseInsensitive) == 0)
            return family;
    }
    return {};
}

// Faces that documents name but this system does not ship, and what stands in for them.
struct Substitution {
    const char16_t* name;
    const char* substitutes[2];
};
constexpr Substitution kSubstitutions[] = {
    {u"宋体", {"Noto Serif CJK SC", "AR PL UMing CN"}},
    {u"SimSun", {"Noto Serif CJK SC", "AR PL UMing CN"}},
};

}  // namespace

QString ResolveFamily(const QString& name) {
    if (name.isEmpty()) return {};
    QString found = InstalledFamily(name);
    if (!found.isEmpty()) return found;
    for (const Substitution& s : kSubstitutions) {
        if (name.compare(QString::fromUtf16(s.name), Qt::CaseInsensitive) != 0) continue;
        for (const char* substitute : s.substitutes) {
            found = InstalledFamily(QString::fromUtf8(substitute));
            if (!found.isEmpty()) return found;
        }
        return {};  // the table's rule is the whole rule for its names
    }
    // Other names as desktop programs match them: aliases, generic and Chinese names.
    const QString matched = MatchFontFamily(name);
    return matched.isEmpty() ? QString() : InstalledFamily(matched);
}

}  // namespace zx
