#pragma once
// Font names as desktop programs resolve them, through fontconfig: aliases the system's font
// configuration knows ("Arial" to a metric-compatible face or the default sans), generic
// names ("sans-serif"), and the common Chinese face names mapped to installed CJK families.

#include <QString>

namespace zx {

// The installed family that stands for `name`, as fontconfig spells it; empty when neither
// the font configuration nor our table of Chinese names says anything about the name (an
// unknown name is not quietly given the default face).
QString MatchFontFamily(const QString& name);

// The installed family that draws a face called `name`: the family of that exact name (any
// case), else the stand-ins our table gives for faces documents name but this system does
// not ship (宋体), else what MatchFontFamily says. Empty when none is installed.
QString ResolveFamily(const QString& name);

}  // namespace zx
