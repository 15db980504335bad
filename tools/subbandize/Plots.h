#pragma once
// The two pictures, drawn with cairo as SVG, PNG or PDF: axes, labels, and a legend or row labels naming
// each band's range. A picture is returned as the bytes of its file, so that the caller writes it the way
// it writes every other output (under a temporary name, renamed at the end).
#include <string>
#include <vector>

#include "pipeline/BandFolder.h"
#include "pipeline/Tree.h"

namespace subbandize {

enum class PictureFormat { kSvg, kPng, kPdf };

// The format a destination's extension names (any letter case); a usage error for any other extension that
// lists the supported ones. `option` names the destination in the message ("--plot-response").
PictureFormat PictureFormatOf(const std::string& option, const std::string& destination);

// The format a destination's extension names (any letter case); a usage error for any other extension
// that lists the supported ones, and a run error when the destination's folder does not exist (other than
// `bandFolder`, which the run creates). `option` names the destination in the message ("--plot-response").
PictureFormat CheckPictureDestination(const std::string& option, const std::string& destination,
                                      const std::string& bandFolder);

// PNG pixels per picture unit: the pictures are laid out 960 units wide, rendered at twice that.
constexpr int kPngScale = 2;
constexpr int kPictureWidth = 960;

// gainDb[b][i]: power of band b for a sine at frequencies[i], relative to the sine's own power.
std::string ResponsePicture(PictureFormat format, const pipeline::TreeShape& shape, const std::string& subtitle,
                            const std::vector<double>& frequencies, const std::vector<std::vector<double>>& gainDb);

// energyDb[b][c]: mean power of band b in column c (dBFS), columns of `columnSeconds` each; -inf for none.
std::string EnergyPicture(PictureFormat format, const pipeline::TreeShape& shape, const std::string& subtitle,
                          double columnSeconds, const std::vector<std::vector<double>>& energyDb);


}  // namespace subbandize
