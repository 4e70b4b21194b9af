#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kt::programming {

/// Eleven words of 33 cells, each cell 0 or 1. Cell c of word w is bit c of
/// register word w; words 0..9, cells 0..31 are the 320 bits a Write sends.
/// Word 10 and cell 32 exist but are never set.
using RegisterWordCells = std::array<std::int32_t, 33>;
using RegisterImage = std::array<RegisterWordCells, 11>;

constexpr int RegisterWordsSent = 10;

/// The Write group's entry fields, in the order the image is built.
enum class WriteField { Tariff1, Tariff2, Tariff3, Tariff4, Total, IdMan, IdSys, Slope };

/// What the image is built from. Each value is read at the moment the build
/// needs it: a message shown for an earlier field lets the operator edit later ones.
class RegisterInputs {
public:
    virtual ~RegisterInputs() = default;
    virtual std::string fieldText(WriteField field) = 0;
    /// The "+ Sign" box of register row 0..4 (Tariff1..Tariff4, Total).
    virtual bool signChecked(int row) = 0;
    /// True when the second energy-direction variant is chosen.
    virtual bool directionBChecked() = 0;
    /// A field is not a number; returns once the operator has been told.
    virtual void reportNotANumber() = 0;
};

/// Stores the decimal digits of `text` as packed BCD into word `w`, nibble 0
/// at cell `firstCell`. Only cells go from 0 to 1; nibbles above the text's
/// length keep what they held. Returns false when the text is not a number:
/// then only the digits right of its rightmost non-digit have been stored.
bool StoreDigits(RegisterImage& image, std::string_view text, int w, int firstCell);

/// Clears the image and fills it from the inputs; a field that is not a number
/// is reported through the inputs and the build goes on with the next field.
void BuildRegImage(RegisterImage& image, RegisterInputs& inputs);

/// Word w read as a 32-bit number, cell c as bit c (a cell counts when it holds exactly 1).
std::uint32_t RegisterWord(const RegisterImage& image, int w);

/// The image whose words 0..9 are `words`, bit c in cell c: the inverse of RegisterWord.
RegisterImage RegisterImageOf(const std::array<std::uint32_t, RegisterWordsSent>& words);

} // namespace kt::programming
