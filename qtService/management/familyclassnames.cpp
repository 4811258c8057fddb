/*
 * Supplies the fixed lists of family names by which a font can be given a style class without
 * comparing its glyphs. The constant arrays hold the names, toList turns each into a string list,
 * and familyClassNames files the lists in a map under their class keys. isFamilyInClass then
 * answers lookups against such a map. Nothing is cached between calls, so a caller with many names
 * to test should keep the map it was given.
 */
#include "familyclassnames.h"

namespace vez {

namespace {

// Mostly serif book faces. A lookup compares whole names, so each foundry's cut needs its own
// entry: "Adobe Garamond Pro" does not cover "Garamond Premier Pro" or "EB Garamond".
const char *const classicNames[] = {
    "Minion Pro", "Palatino LT Std", "ITC Garamond Std", "Bembo", "Janson Text LT Std", "Caslon 540",
    "Utopia Std", "Dante MT", "Adobe Garamond Pro", "Garamond Premier Pro", "Adobe Caslon Pro", "Sabon LT Std",
    "Sabon Next LT", "Times New Roman", "Times LT Std", "Times Ten LT Std", "Baskerville",
    "ITC New Baskerville Std", "Baskerville Old Face", "Monotype Baskerville", "Goudy Old Style",
    "Century Schoolbook", "New Century Schoolbook LT Std", "Georgia", "Book Antiqua", "Palatino Linotype",
    "Perpetua", "Plantin Std", "ITC Galliard Std", "Stempel Garamond LT Std", "Granjon LT Std",
    "Electra LT Std", "Caledonia", "Fairfield LT Std", "Trump Mediaeval LT Std", "Aldus LT Std", "Joanna MT",
    "Centaur MT", "Poliphilus MT", "ITC Berkeley Oldstyle Std", "Kepler Std", "Arno Pro", "Warnock Pro",
    "Adobe Jenson Pro", "Hoefler Text", "Cambria", "Constantia", "Iowan Old Style", "Meridien LT Std",
    "Minion Std", "Garamond 3 LT Std", "Simoncini Garamond Std", "Berling LT Std", "Bell MT", "Calisto MT",
    "Goudy Oldstyle Std", "Linux Libertine O", "EB Garamond", "Crimson Text", "Liberation Serif",
};

// Mostly sans serif text faces. The word "Gothic" in a name decides nothing by itself: "News
// Gothic" stands here, "League Gothic" among the headline faces and "Caslon Gothic" among the
// blackletter ones.
const char *const modernNames[] = {
    "Helvetica Neue", "Helvetica LT Std", "Univers", "Avenir LT Std", "News Gothic", "Trade Gothic LT Std",
    "Swiss 721", "Zurich", "Helvetica", "Arial", "Univers LT Std", "Frutiger LT Std", "Frutiger", "Futura Std",
    "Futura", "Gill Sans MT", "Gill Sans", "Myriad Pro", "Optima LT Std", "Akzidenz-Grotesk BQ",
    "ITC Franklin Gothic Std", "DIN Next LT Pro", "FF DIN", "Verdana", "Tahoma", "Segoe UI", "Calibri",
    "Candara", "Corbel", "Lucida Grande", "Lucida Sans", "Trebuchet MS", "Century Gothic",
    "ITC Avant Garde Gothic Std", "Eurostile LT Std", "Syntax LT Std", "Rotis Sans Serif Std",
    "Neue Haas Grotesk Display Pro", "Folio", "Open Sans", "Roboto", "Lato", "Source Sans Pro", "Fira Sans",
    "Noto Sans", "Arimo", "Liberation Sans", "DejaVu Sans", "Nimbus Sans", "Cantarell", "Karla", "Carlito",
};

// Holds slab serifs such as "Rockwell" and "Clarendon" beside the fixed-pitch faces, so membership
// must not be read as proof of equal advances. The Monospace flag of a font record is measured
// separately from the face.
const char *const typewriterNames[] = {
    "ITC American Typewriter Std", "Courier Std", "Lucida Typewriter Std", "Prestige Elite Std",
    "Pica 10 Pitch", "Clarendon LT Std", "Excelsior LT Std", "Egyptian 710", "Courier", "Courier New",
    "Courier 10 Pitch", "Letter Gothic Std", "Orator Std", "OCR A Std", "OCR B Std", "Elite", "Prestige",
    "Pica", "American Typewriter", "Lucida Console", "Consolas", "Monaco", "Menlo", "Andale Mono",
    "Lucida Sans Typewriter", "Rockwell", "Memphis LT Std", "Serifa Std", "Stymie", "ITC Lubalin Graph Std",
    "Glypha LT Std", "Clarendon", "Century Expanded LT Std", "Liberation Mono", "DejaVu Sans Mono",
    "Nimbus Mono PS", "Courier Prime", "GNUTypewriter", "Inconsolata", "Source Code Pro", "Fira Mono",
    "Fira Code", "Anonymous Pro", "Go Mono", "Noto Mono", "Noto Sans Mono", "Cousine", "Ubuntu Mono",
    "Droid Sans Mono", "Hack", "JetBrains Mono", "IBM Plex Mono", "Roboto Mono", "PT Mono", "Space Mono",
    "Share Tech Mono", "Cutive Mono", "Special Elite", "Oxygen Mono", "Overpass Mono", "Victor Mono",
    "Fantasque Sans Mono", "Iosevka", "Terminus", "Monofur", "Envy Code R", "ProFont",
    "Bitstream Vera Sans Mono", "Luxi Mono", "Everson Mono", "FreeMono", "TeX Gyre Cursor",
    "Latin Modern Mono", "CMU Typewriter Text", "Courier Prime Code", "Olivetti Lettera", "Remington Noiseless",
    "Underwood Champion", "Smith Premier", "Royal Quiet Deluxe", "Linotype Typewriter",
};

// A mixed group of display faces, serif and sans serif alike. Being listed here therefore says
// nothing about the Serif flag, which the classifier sets on its own from the name and the measure
// of 'L'.
const char *const headlineNames[] = {
    "Albertus MT Std", "ITC Goudy Sans Std", "Klang MT", "MetaPro", "Conga Brava Std", "Strayhorn MT",
    "Clearface Gothic T", "Textra LT Medium", "Impact", "Haettenschweiler", "Bebas Neue", "League Gothic",
    "League Spartan", "Oswald", "Anton", "Yanone Kaffeesatz", "Lobster", "Cooper Black", "ITC Cooper Black Std",
    "Bauhaus 93", "ITC Bauhaus Std", "Broadway", "Stencil Std", "Playbill", "Rosewood Std", "Poster Bodoni",
    "Compacta", "Britannic Bold", "Agency FB", "Bernard MT Condensed", "Berlin Sans FB", "Showcard Gothic",
    "Algerian", "Castellar", "Copperplate Gothic", "Copperplate Gothic Std", "Trajan Pro", "Charlemagne Std",
    "Lithos Pro", "Hobo Std", "Peignot LT Std", "ITC Benguiat Std", "ITC Machine Std", "ITC Eras Std",
    "Neuland", "Knockout", "Champion Gothic", "Dharma Gothic", "Alternate Gothic", "Tungsten",
    "Helvetica Inserat", "Aachen Std", "Windsor", "Ultra", "Alfa Slab One", "Abril Fatface",
    "Playfair Display", "Big Caslon", "Beteckna", "Okolaks", "Apropal", "Westminster",
};

// Some entries carry a style suffix, such as "Penguin-Bold". They match only a record whose family
// name includes that suffix; a record named just "Penguin" is not found.
const char *const comicNames[] = {
    "DTC Funky M18", "Witches", "Laika LT", "Penguin-Bold", "Motter Corpus Std", "Scribble-BoldScrawl",
    "Westwood LET", "GenerationHeadline-Heavy", "Comic Sans MS", "Comic Neue", "Comic Neue Angular",
    "Chalkboard", "Chalkduster", "Marker Felt", "Jokerman", "Kristen ITC", "Curlz MT", "Tempus Sans ITC",
    "Snap ITC", "Ravie", "Gigi", "Juice ITC", "Chiller", "Jokewood", "Badaboom BB", "Digital Strip",
    "CC Wild Words", "Anime Ace", "Komika Axis", "Bangers", "Luckiest Guy", "Permanent Marker",
    "Fontdiner Swanky", "Tomson Talks", "Humor Sans", "Cabin Sketch", "Leckerli One", "Creepster", "Frijole",
    "Irregularis", "Balloon",
};

// Short entries such as "National" or "Claudius" do no harm to longer names, because a lookup
// never matches part of a name. For the same reason "Old English" and "Old English Text MT" are
// both needed.
const char *const blackletterNames[] = {
    "Fette Fraktur LT Std", "Goudy Text MT Std", "Old English D", "Cloister Black", "Wedding Text",
    "Linotext Std", "Notre Dame LT Std", "San Marco LT CYR", "Fette Fraktur", "Fraktur", "Old English Text MT",
    "Engravers Old English", "Engravers Old English BT", "Goudy Text MT", "Blackmoor LET", "Cloister Black BT",
    "Wilhelm Klingspor Gotisch LT Std", "Textur Gotisch", "Rotunda", "Rotunda Pommerania", "Schwabacher",
    "Alte Schwabacher", "Fette Gotisch", "Duc de Berry LT Std", "Fraktur BT", "Luthersche Fraktur",
    "Breitkopf Fraktur", "Unger Fraktur", "Walbaum Fraktur", "Zentenar Fraktur", "Tannenberg", "National",
    "Kanzlei", "UnifrakturMaguntia", "UnifrakturCook", "Blankenburg", "Gamaliel", "Goticoantiqua",
    "Manuskript Gotisch", "Linotext", "Wittenberger Fraktur", "Rothenburg Decorative", "Kleist Fraktur",
    "Germania One", "Pirata One", "Grenze Gotisch", "New Rocker", "Jacquard", "Lucida Blackletter",
    "American Text", "Old English", "Canterbury", "Germanica", "Gothenburg", "Fette Haenel Fraktur",
    "Caslon Gothic", "Caslon Black", "Festliche Gotisch", "Weiss Rundgotisch", "Weiss Gotisch",
    "Post Fraktur", "Koch Fraktur", "Peter Jessen Schrift", "Gilgengart", "Claudius", "Wallau",
    "Element Fraktur", "Fette Kanzlei", "Koch Rundgotisch", "Ehmcke Fraktur", "Ehmcke Schwabacher",
    "Heinrichsen Gotisch", "Neudeutsch", "Offenbacher Schwabacher", "Tauchnitz Fraktur",
    "Rudhart Gotisch", "Gotenburg", "Luthersche Kanzlei", "Trump Deutsch", "Amts-Fraktur", "Bamberger Fraktur",
};

// Taking the array by reference lets the compiler deduce N, so the tables need neither a stored
// length nor an end marker, and a name can be added without changing anything else. A plain
// pointer would not compile here.
template<size_t N>
QStringList toList(const char *const (&names)[N])
{
    QStringList list;
    // The final size is known, so the list allocates once instead of growing while names are
    // appended.
    list.reserve(int(N));
    for (const char *name : names)
        list.append(QString::fromUtf8(name));
    return list;
}

} // namespace

// Builds a new map with all its strings on each call. The keys are a contract with the callers:
// the classifier looks them up by the same literal spelling, and a key changed on one side only
// raises no error, its lookups merely stop matching.
QMap<QString, QStringList> familyClassNames()
{
    QMap<QString, QStringList> map;
    map.insert(QStringLiteral("classic"), toList(classicNames));
    map.insert(QStringLiteral("modern"), toList(modernNames));
    map.insert(QStringLiteral("typewriter"), toList(typewriterNames));
    map.insert(QStringLiteral("headline"), toList(headlineNames));
    map.insert(QStringLiteral("comic"), toList(comicNames));
    map.insert(QStringLiteral("blackletter"), toList(blackletterNames));
    return map;
}

// Scans one list from the start, so the cost grows with the length of that list. For example, with
// key "modern" the family "Arial" is found, while "arial" and "Arial Narrow" are not.
bool isFamilyInClass(const QMap<QString, QStringList> &classNames, const QString &key, const QString &family)
{
    // Finding by iterator tells an absent key from an empty list and avoids copying the list.
    const auto list = classNames.constFind(key);
    // The end test has to come first, since an end iterator must not be dereferenced. An unknown
    // key thus gives false, which the classifier relies on for "handwriting".
    return list != classNames.cend() && list->contains(family, Qt::CaseSensitive);
}

} // namespace vez
