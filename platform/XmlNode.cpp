/*
 * Keeps attributes as a vector of name-value pairs searched from the front by exact,
 * case-sensitive name. The first write fixes an attribute's position, and later writes replace its
 * value in place. An absent name reads as a null variant, not an unassigned one.
 */
#include "platform/XmlNode.h"

#include <algorithm>

namespace ulvar {

bool TXmlElement::HasAttribute(const std::string& name) {
  return std::any_of(Attributes.begin(), Attributes.end(),
                     [&](const TAttribute& a) { return a.first == name; });
}

TVariant TXmlElement::GetAttribute(const std::string& name) {
  for (const TAttribute& a : Attributes)
    if (a.first == name) return a.second;
  return TVariant::Null();
}

void TXmlElement::SetAttribute(const std::string& name, const TVariant& value) {
  for (TAttribute& a : Attributes) {
    if (a.first == name) {
      a.second = value;
      return;
    }
  }
  Attributes.emplace_back(name, value);
}

// The attributes are returned by value, so the caller's copy does not change when the element
// does.
std::vector<TXmlElement::TAttribute> TXmlElement::GetAttributes() const {
  return Attributes;
}

IPtr<IXMLNode> NewXmlElement() {
  return IPtr<IXMLNode>(new TXmlElement);
}

}  // namespace ulvar
