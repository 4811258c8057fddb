#pragma once

class QComboBox;
class QPushButton;

// Widgets that take their natural width where there is room and may narrow
// below it, so that a narrow pane squeezes them rather than widening the
// window.
namespace OrvCompactWidgets {

// A box sized to its minimum contents length may narrow to this many
// characters of it.
void allowNarrowing(QComboBox *box, int characters = 10);

// A text button may narrow to its text and margins, below the least width
// some styles give every text button.
void allowNarrowing(QPushButton *button);

} // namespace OrvCompactWidgets
