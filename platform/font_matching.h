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

}  // namespace zx
