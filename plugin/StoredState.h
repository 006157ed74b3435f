#pragma once

#include "plugin/StoredStateFormat.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>

// Reading what hosts and files hand back: stored states, settings values, numbers typed on a command line.
// Everything here refuses what it cannot read exactly, and never crashes on what it is given.
namespace ombrel::storedState
{
// The whole text as a finite number, surrounding white space allowed; nothing for an empty text, trailing
// characters, infinities and NaN.
std::optional<double> parseFiniteNumber(const juce::String& text);

// The XML text of a state of ours: exactly one binary XML envelope filling the block. Anything else (no
// envelope, a length that disagrees with the block, a block cut short or with bytes after the envelope)
// gives an empty text.
juce::String textInEnvelope(const void* data, int sizeInBytes);

// Whether the framework's XML parser, which descends recursively, would nest no deeper than
// maximumNesting reading this text. Only what the parser reads the same way is accepted (see the
// definition); anything else is refused rather than guessed at.
bool nestingWithinLimit(const std::string& text);

// The parameter tree of a stored state of ours, parsed: null for anything that is not one.
std::unique_ptr<juce::XmlElement> readParameterTree(const void* data, int sizeInBytes);

// The value of the parameter `id` in a parameter tree: the first PARAM element with that id and a value.
// Nothing when there is none, or when its value is not a finite number.
std::optional<double> parameterValue(const juce::XmlElement& tree, const juce::String& id);
} // namespace ombrel::storedState
