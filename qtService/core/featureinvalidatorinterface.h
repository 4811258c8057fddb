#pragma once

// Whatever keeps derived data over the stored feature vectors (the reference
// feature folder of the similarity programs): told when new vectors were
// stored, so that the next request rebuilds that data. The similarity driver
// implements it; the font scanner calls it after every stored batch.
class FeatureInvalidatorInterface
{
public:
    virtual ~FeatureInvalidatorInterface() = default;
    virtual void invalidateFeatures() = 0;
};
