// VariableMaker.h - turns the values of a filled form into an engine variable held by the store:
// new buffers of a table type or of a user struct, images with their picture's pixels and
// samplers, and the same values applied to an edited variable.
//
// It changes the store's lists only; the tree, the questions and the signals are the variables
// dialog's business.
#pragma once

#include "variables/CachedVariable.h"
#include "variables/VariableFormValues.h"

#include <QString>

#include <string>

namespace Zavik::OpenCL::Tools {

class VariableStore;
class VornakBaseVariable;
class VornakBufferVariable;
class VornakImageVariable;
class VornakSamplerVariable;
class VornakStructDefinition;

class VariableMaker {
public:
    // Works on the window's store (not owned), which must be set before anything is made.
    void setStore(VariableStore* store) { mStore = store; }

    // Each appends the new variable to the list of its kind and returns its holder. A text is
    // thrown when the engine or the picture file refuses it; nothing is added then.
    CachedVariable* addBuffer(const BufferValues& values);
    CachedVariable* addImage(const ImageValues& values);
    CachedVariable* addSampler(const SamplerValues& values);

    // Changes the buffer in place and returns true; returns false, changing nothing, when it
    // would change between a struct and a table type, which takes a new buffer.
    bool updateBuffer(VornakBufferVariable& buffer, const BufferValues& values);
    // Throws the picture file's error text.
    void updateImage(VornakImageVariable& image, const ImageValues& values);
    void updateSampler(VornakSamplerVariable& sampler, const SamplerValues& values);

    // The holder of `variable` among the buffers (by identity); null when it holds none.
    CachedVariable* bufferHolder(const VornakBaseVariable* variable) const;

    // Makes the buffer's storage, and reads its source (its file, random values or zeroes) when
    // `withValues`; throws the engine's text.
    static void InitializeBuffer(VornakBufferVariable& buffer, bool withValues = false);
    // Throws when a non-empty path names no file or no readable picture.
    static void VerifyImageFormat(const QString& path);
    // Gives the image the picture's pixels in the image's channel order and type (ImagePixels.h);
    // nothing for an empty path. Throws when the picture cannot be read, when its size is not the
    // image's (naming both), or when the image's format takes no picture.
    static void ReadImageRawData(const QString& path, VornakImageVariable* image);

private:
    // Throws "Failed to get struct definition: struct name wasn't found" when there is none.
    VornakStructDefinition* structNamed(const std::string& name) const;

    VariableStore* mStore = nullptr;
};

} // namespace Zavik::OpenCL::Tools
