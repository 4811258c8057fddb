/*
 * Wraps one font store in another of the same interface, handing arguments and results through
 * unchanged and keeping no state but the pointer to the inner store. Each method goes straight to
 * its namesake there, so the calls don't pass through one another here. A derived class therefore
 * changes just the method it overrides.
 */
#pragma once

#include "fontrepositorystrategy.h"

// A store that passes every call to another; tests derive from it and
// override the one call whose fault or timing they need.
class ForwardingStore : public FontRepositoryStrategy
{
public:
    // The pointer must not be null: it isn't checked here, and the methods below dereference it at
    // once.
    explicit ForwardingStore(FontRepositoryStrategyPtr inner) : m_inner(std::move(inner)) {}

    QList<StaticFontPtr> fonts() override { return m_inner->fonts(); }
    StaticFontPtr font(int id) override { return m_inner->font(id); }
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr c) override { return m_inner->findMatchingFonts(c); }
    // The inner store builds the command without learning of this wrapper, so overriding
    // findMatchingFonts() doesn't alter what this returns.
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr c, bool idsOnly) override
    {
        return m_inner->createFindMatchingFontsCommand(c, idsOnly);
    }
    QList<int> findMatchingFontIds(SearchCriteriaPtr c) override { return m_inner->findMatchingFontIds(c); }
    QList<int> addFonts(QList<StaticFontPtr> fonts) override { return m_inner->addFonts(fonts); }
    // Doesn't go through addFonts() of this class: a fault put there leaves single adds working,
    // and a test that needs both to fail overrides both.
    int addFont(StaticFontPtr font) override { return m_inner->addFont(font); }
    bool updateFonts(QList<StaticFontPtr> fonts, QStringList names) override { return m_inner->updateFonts(fonts, names); }
    bool updateFont(StaticFontPtr font, QStringList names) override { return m_inner->updateFont(font, names); }
    bool updateStoredFonts(QList<StaticFontPtr> fonts, QStringList names, QList<StaticFontPtr> *skipped) override
    {
        return m_inner->updateStoredFonts(fonts, names, skipped);
    }
    bool loadFonts(QList<StaticFontPtr> *fonts) override { return m_inner->loadFonts(fonts); }
    bool removeFonts(QList<StaticFontPtr> fonts) override { return m_inner->removeFonts(fonts); }
    bool removeFont(StaticFontPtr font) override { return m_inner->removeFont(font); }
    bool clear() override { return m_inner->clear(); }
    int fontCount() override { return m_inner->fontCount(); }
    bool contains(int id) override { return m_inner->contains(id); }
    QHash<QString, QList<int>> faceIndexesByFileName() override { return m_inner->faceIndexesByFileName(); }
    QList<int> allFontIds() override { return m_inner->allFontIds(); }
    QStringList fullNamesForFile(QString fileName) override { return m_inner->fullNamesForFile(fileName); }
    QStringList foundries() override { return m_inner->foundries(); }

protected:
    // Protected so that an override can still reach the real store, before or after its own delay
    // or fault.
    FontRepositoryStrategyPtr m_inner;
};
