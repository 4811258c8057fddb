#pragma once

#include <QString>

// Interface of a table between the values of an enumeration and their names.
// Instances are deleted as their concrete type, hence no virtual destructor.
template<typename Derived, typename Enum>
class AbstractEnumStringMapper
{
public:
    virtual QString toString(Enum value) = 0;
    virtual Enum fromString(const QString &name) = 0;
    virtual bool containsString(const QString &name) = 0;
    virtual bool containsValue(Enum value) = 0;

protected:
    AbstractEnumStringMapper() = default;
    ~AbstractEnumStringMapper() = default;
};
