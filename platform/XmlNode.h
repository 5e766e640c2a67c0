// The XML element that nodes and links persist their attributes to. Only the three attribute
// operations are needed; TXmlElement keeps the attributes in memory, in the order first written.
// It is not synchronised: a node uses its element under the node's own lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Interfaces.h"
#include "platform/Variant.h"

namespace ulvar {

struct IXMLNode : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{3F6D1C2A-8E47-4B59-A0C3-5D71E2B94F08}");

  virtual bool HasAttribute(const std::string& name) = 0;
  // The value as written; null when the attribute is absent.
  virtual TVariant GetAttribute(const std::string& name) = 0;
  // Replaces the value in place, or appends the attribute.
  virtual void SetAttribute(const std::string& name, const TVariant& value) = 0;
};

class TXmlElement : public TInterfacedObject, public IXMLNode {
  ULVAR_INTERFACES(TXmlElement, TInterfacedObject, IXMLNode)
 public:
  using TAttribute = std::pair<std::string, TVariant>;

  bool HasAttribute(const std::string& name) override;
  TVariant GetAttribute(const std::string& name) override;
  void SetAttribute(const std::string& name, const TVariant& value) override;

  std::vector<TAttribute> GetAttributes() const;

 private:
  std::vector<TAttribute> Attributes;
};

// A new empty element (count 1, held by the result).
IPtr<IXMLNode> NewXmlElement();

}  // namespace ulvar
