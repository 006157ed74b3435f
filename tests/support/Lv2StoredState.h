#pragma once

// Ombrel's LV2 state as the plug-in stores it: the property <URI>:StateString of type atom:String holds
// the processor's state as "<size>.<digits>", the digits being the framework's own base-64 form;
// <URI>:ControlPortValues holds the values last taken from the control ports, separated by spaces;
// <URI>:Program a program number.

#include "tests/support/Lv2TestHost.h"
#include "tests/support/StoredStateLayout.h"

#include <optional>
#include <string>

namespace ombrel::lv2host
{
extern const std::string stateKey, programKey, portValuesKey;

// The framework's base-64 form: the byte count, a dot, then six bits per character taken from the
// bytes least significant bit first, in this alphabet.
inline constexpr char digitAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// A state in that form, and back (empty when the text is not of that form).
std::string encodeState(const test::layout::Bytes& bytes);
std::optional<test::layout::Bytes> decodeState(const std::string& text);

// A string property's value: its text and the terminating zero.
test::layout::Bytes withTerminator(const std::string& text);
StateProperty stateString(const std::string& text);
StateProperty portValues(const std::string& text);

// Saves the plug-in's state and checks its form; gives the gain's text as stored, and the whole state
// text, or a problem.
std::string savedGain(Plugin& plugin, std::string& gain, std::string& text);

} // namespace ombrel::lv2host
