#pragma once

// Finding a component inside another the way a user sees it, by kind and by what it shows: the editor's
// parts are private to it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ombrel::test
{
// The first component of type T inside `root` (depth first, `root` included) for which `matches` holds,
// or null.
template <class T> T* findComponent(juce::Component& root, const std::function<bool(T&)>& matches = {})
{
    if (auto* candidate = dynamic_cast<T*>(&root))
        if (!matches || matches(*candidate))
            return candidate;
    for (auto* child : root.getChildren())
        if (auto* found = findComponent<T>(*child, matches))
            return found;
    return nullptr;
}

// The label inside `root` that shows exactly `text`, or null.
inline juce::Label* findLabel(juce::Component& root, const juce::String& text)
{
    return findComponent<juce::Label>(root, [&](juce::Label& label) { return label.getText() == text; });
}
} // namespace ombrel::test
