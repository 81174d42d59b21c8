// CompiledStruct.cpp - matching a struct value's fields with the kernel's compiled struct.
#include "engine/CompiledStruct.h"

#include "common/KitError.h"
#include "common/Stringify.h"

#include <map>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

using Kind = CompiledMember::Kind;

// The most states the matching of a value's fields with a compiled struct goes through.
constexpr std::size_t kMaxMatchStates = std::size_t(1) << 22;

// What a member of a compiled type a value's basic type is: its kind and component bytes.
std::pair<Kind, uint32_t> CompiledFormOf(EVornakPrimitives primitive) {
    switch (primitive) {
    case VORNAK_CHAR:
    case VORNAK_UCHAR:
        return {Kind::Integer, 1};
    case VORNAK_SHORT:
    case VORNAK_USHORT:
        return {Kind::Integer, 2};
    case VORNAK_INT:
    case VORNAK_UINT:
        return {Kind::Integer, 4};
    case VORNAK_LONG:
    case VORNAK_ULONG:
        return {Kind::Integer, 8};
    case VORNAK_HALF:
        return {Kind::Float, 2};
    case VORNAK_FLOAT:
        return {Kind::Float, 4};
    case VORNAK_DOUBLE:
        return {Kind::Float, 8};
    default:
        return {Kind::Bytes, 0}; // matches no member
    }
}

bool Takes(const CompiledMember& member, const ValueLeaf& leaf) {
    const auto [kind, bytes] = CompiledFormOf(leaf.primitive);
    return member.kind != Kind::Bytes && member.kind == kind && member.componentBytes == bytes &&
           member.count == leaf.width;
}

bool IsOneByte(const ValueLeaf& leaf) {
    return (leaf.primitive == VORNAK_CHAR || leaf.primitive == VORNAK_UCHAR) && leaf.width == 1;
}

// How a state of the matching was reached: the leaf index before the member and whether a run of
// bytes was taken as data.
struct Step {
    std::size_t from = 0;
    bool data = false;
};

std::string InValue(const std::string& argument) {
    return " in the value of argument " + argument;
}

} // namespace

std::string MemberTypeName(const CompiledMember& member) {
    if (!member.typeName.empty()) {
        return member.typeName;
    }
    if (member.kind == Kind::Bytes) {
        return "char[" + stringify<uint64_t>(member.count) + "]";
    }
    std::string name;
    if (member.kind == Kind::Float) {
        name = member.componentBytes == 2   ? "half"
               : member.componentBytes == 4 ? "float"
                                            : "double";
    } else {
        name = member.componentBytes == 1   ? "char"
               : member.componentBytes == 2 ? "short"
               : member.componentBytes == 4 ? "int"
                                            : "long";
    }
    return member.count > 1 ? name + stringify<uint64_t>(member.count) : name;
}

namespace {

// Per member index i, the leaf positions reachable before member i, each with how it was
// reached.
using ReachedStates = std::vector<std::map<std::size_t, Step>>;

// Forward over the members: which leaf positions the members reach. A run of bytes may be padding
// or char fields, so there can be several.
ReachedStates MatchLeaves(const std::vector<CompiledMember>& members,
                          const std::vector<ValueLeaf>& leaves, const std::string& structName,
                          const std::string& argument) {
    const std::size_t memberCount = members.size();
    const std::size_t leafCount = leaves.size();
    ReachedStates reached(memberCount + 1);
    reached[0][0] = Step{};
    // Runs of bytes that may be padding or fields multiply the ways to match; a struct with so
    // many that matching would take long is not matched at all.
    std::size_t states = 1;
    for (std::size_t i = 0; i < memberCount; ++i) {
        const CompiledMember& member = members[i];
        states += reached[i].size();
        if (states > kMaxMatchStates) {
            throw KitError("Struct " + structName +
                           " has too many fields to compare with the value of " + "argument " +
                           argument);
        }
        for (const auto& entry : reached[i]) {
            const std::size_t j = entry.first;
            if (member.kind == Kind::Bytes) {
                bool data = member.count > 0 && j + member.count <= leafCount;
                for (std::size_t k = j; data && k < j + member.count; ++k) {
                    data = IsOneByte(leaves[k]);
                }
                if (data) {
                    reached[i + 1].emplace(j + member.count, Step{j, true});
                }
                reached[i + 1].emplace(j, Step{j, false});
            } else if (j < leafCount && Takes(member, leaves[j])) {
                reached[i + 1].emplace(j + 1, Step{j, true});
            }
        }
    }
    return reached;
}

// The places of `leafCount` leaves, back from the match that reached the end of both.
FieldPlacement PlacementOf(const CompiledStruct& compiled, const ReachedStates& reached,
                           std::size_t leafCount) {
    const std::vector<CompiledMember>& members = compiled.members;
    FieldPlacement placement;
    placement.size = compiled.size;
    placement.offsets.assign(leafCount, 0);
    std::size_t j = leafCount;
    for (std::size_t i = members.size(); i > 0; --i) {
        const Step step = reached[i].at(j);
        const CompiledMember& member = members[i - 1];
        if (step.data) {
            for (std::size_t k = step.from; k < j; ++k) {
                placement.offsets[k] =
                    member.offset + (member.kind == Kind::Bytes ? k - step.from : 0);
            }
        }
        j = step.from;
    }
    return placement;
}

// Throws the text that names where the fields stopped matching: the furthest the match went.
[[noreturn]] void ThrowMismatch(const std::vector<CompiledMember>& members,
                                const std::vector<ValueLeaf>& leaves, const ReachedStates& reached,
                                const std::string& structName, const std::string& argument) {
    const std::size_t memberCount = members.size();
    const std::size_t leafCount = leaves.size();
    // The furthest the fields matched: the most leaves placed, then the most members passed.
    std::size_t bestMember = 0;
    std::size_t bestLeaf = 0;
    for (std::size_t i = 0; i <= memberCount; ++i) {
        for (const auto& entry : reached[i]) {
            if (entry.first > bestLeaf || (entry.first == bestLeaf && i > bestMember)) {
                bestLeaf = entry.first;
                bestMember = i;
            }
        }
    }
    if (bestLeaf < leafCount && bestMember < memberCount) {
        const ValueLeaf& leaf = leaves[bestLeaf];
        throw KitError("Field " + leaf.path + " of struct " + structName + " is " +
                       MemberTypeName(members[bestMember]) + " in the kernel but " + leaf.typeName +
                       InValue(argument));
    }
    if (bestLeaf < leafCount) {
        throw KitError("Field " + leaves[bestLeaf].path + " of struct " + structName +
                       " is not in the kernel, but" + InValue(argument));
    }
    // Every leaf is placed and a member that is no padding is left.
    std::size_t next = bestMember;
    while (next < memberCount && members[next].kind == Kind::Bytes) {
        ++next;
    }
    const std::string type = next < memberCount ? MemberTypeName(members[next]) : "field";
    if (leafCount == 0) {
        throw KitError("Struct " + structName + " has fields in the kernel but none" +
                       InValue(argument));
    }
    throw KitError("Struct " + structName + " has a field (" + type + ") after field " +
                   leaves[leafCount - 1].path + " in the kernel, but not" + InValue(argument));
}

} // namespace

FieldPlacement PlaceFields(const CompiledStruct& compiled, const std::vector<ValueLeaf>& leaves,
                           const std::string& structName, const std::string& argument) {
    const ReachedStates reached = MatchLeaves(compiled.members, leaves, structName, argument);
    if (reached.back().count(leaves.size()) == 0) {
        ThrowMismatch(compiled.members, leaves, reached, structName, argument);
    }
    return PlacementOf(compiled, reached, leaves.size());
}

void CheckPlacement(const FieldPlacement& placement, const std::vector<ValueLeaf>& leaves,
                    const std::string& what) {
    if (placement.offsets.size() != leaves.size()) {
        throw KitError("The fields of " + what + " do not match their places");
    }
    if (placement.size == 0) {
        throw KitError("The values of " + what + " have no bytes");
    }
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        if (placement.offsets[k] > placement.size ||
            leaves[k].bytes > placement.size - placement.offsets[k]) {
            throw KitError("Field " + leaves[k].path + " of " + what + " does not fit in its " +
                           stringify<uint64_t>(placement.size) + "-byte struct");
        }
    }
}

} // namespace Zavik::OpenCL::Tools
