#include "ui/pattern/ConcertLabel.h"

#include <algorithm>
#include <random>

namespace TQ::ConcertLabel {

void update(DUVorudPatternUI::CellLabel& label, bool rebuild) {
    if (rebuild) {
        static constexpr char kSigns[] = "?=#@%{>f~";
        label.text.clear();
        for (int bit = 0; bit < 9; ++bit)
            if (label.kinds & (1 << bit)) label.text += kSigns[bit];
        // Seeded once per thread from the system's source: labels differ from show to show.
        thread_local std::mt19937 shuffle{std::random_device{}()};
        std::shuffle(label.text.begin(), label.text.end(), shuffle);
        label.age = 0;
        return;
    }
    if (label.kinds == 0) return;
    if (label.age >= kLifetime) {
        label.kinds = 0;
        label.text.clear();
        label.age = 0;
    } else {
        ++label.age;
    }
}

}  // namespace TQ::ConcertLabel
