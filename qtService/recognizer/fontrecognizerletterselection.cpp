/*
 * Defines the property name that carries a letter's points and the setter that notifies listeners.
 */
#include "fontrecognizerletterselection.h"

namespace FontRecognizer {

const char *const FontRecognizerLetterSelection::PointListProperty = "PointList";

void FontRecognizerLetterSelection::setCharacter(QChar character)
{
    m_character = character;
    emit characterChanged();
}

} // namespace FontRecognizer
