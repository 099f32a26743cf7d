// Saving and restoring settings changes several tags at once; a failure part-way must leave none changed.
#pragma once

#include <initializer_list>
#include <vector>

#include "base/winkit.h"
#include "tags/sdktags.h"

// Pushes the values of the tags added and pops them again on destruction unless Keep was called.
class TagValuesGuard {
public:
    TagValuesGuard() = default;
    explicit TagValuesGuard(std::initializer_list<SDKTagBaseC*> tags) {
        for (SDKTagBaseC* pTag : tags)
            if (pTag) Add(pTag);
    }
    ~TagValuesGuard() {
        for (auto it = m_tags.rbegin(); it != m_tags.rend(); ++it) {
            KelSwallow("TagValuesGuard", [&] {
                if (m_bKeep)
                    (*it)->DropValues();
                else
                    (*it)->PopValues();
            });
        }
    }
    TagValuesGuard(const TagValuesGuard&) = delete;
    TagValuesGuard& operator=(const TagValuesGuard&) = delete;
    void Add(SDKTagBaseC* pTag) {
        pTag->PushValues();
        m_tags.push_back(pTag);
    }
    void Keep() { m_bKeep = true; }

private:
    std::vector<SDKTagBaseC*> m_tags;
    bool m_bKeep = false;
};
