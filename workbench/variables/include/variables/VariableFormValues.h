// VariableFormValues.h - what a filled form of the variables dialog says: the values from which a
// buffer, an image or a sampler is made or changed, and from which its rows in the tree are
// written. The public calls of the dialog (AddNewBuffer and the like) are given the same values
// one by one.
#pragma once

#include "engine/VornakStructDefinition.h"

#include <QString>

namespace Zavik::OpenCL::Tools {

struct BufferValues {
    QString memSpace;
    // A row of the data-type table, or {struct name, struct, 1} for a user struct.
    DataTypesDetailsStruct type;
    QString name;
    QString source;
    bool randomized = false;
    bool allZeroes = false;
    QString access;
    QString memoryFlags;
    unsigned long count = 0;
    int ioMode = 0;
    bool readOutputData = true;
};

struct ImageValues {
    QString dataType; // shown in the tree, not kept by the image
    QString name;
    QString source;
    QString access;
    unsigned long width = 0;
    unsigned long height = 0;
    QString channelDataType;
    QString channelOrder;
    int ioMode = 0;
    QString memoryFlags;
    bool readOutputData = true;
};

struct SamplerValues {
    QString name;
    bool normalized = false;
    QString addressingMode;
    QString filterMode;
};

} // namespace Zavik::OpenCL::Tools
