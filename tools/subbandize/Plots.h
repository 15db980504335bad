#pragma once
// The two pictures, as self-contained SVG: axes, labels and a legend naming each band's range. Every band
// is one element of class "band" (a polyline in the response, a row group in the energy map).
#include <string>
#include <vector>

#include "tools/subbandize/Tree.h"

namespace subbandize {

// gainDb[b][i]: power of band b for a sine at frequencies[i], relative to the sine's own power.
std::string ResponseSvg(const TreeShape& shape, const std::string& subtitle, const std::vector<double>& frequencies,
                        const std::vector<std::vector<double>>& gainDb);

// energyDb[b][c]: mean power of band b in column c (dBFS), columns of `columnSeconds` each; -inf for none.
std::string EnergySvg(const TreeShape& shape, const std::string& subtitle, double columnSeconds,
                      const std::vector<std::vector<double>>& energyDb);

// "1500", "187.5", "23880" — hertz without trailing zeros.
std::string FormatHz(double hz);

}  // namespace subbandize
