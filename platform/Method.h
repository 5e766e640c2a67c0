// Method references: a {Code, Context} pair, the C++ form of a handler bound to an object.
//
// Code is a plain function pointer (a thunk made from a member function by MakeMethod, or from a
// free function by MakeFunction); Context is the object it is called on. Two references are equal
// when both words are equal, which is what event lists need to remove a handler again; a reference
// is assigned when its Code is set.
#pragma once

#include <type_traits>
#include <utility>

namespace ulvar {

template <class Sig>
struct TMethod;

template <class R, class... A>
struct TMethod<R(A...)> {
  using CodeType = R (*)(void* context, A... args);

  CodeType Code = nullptr;
  void* Context = nullptr;

  constexpr TMethod() = default;
  constexpr TMethod(CodeType code, void* context) : Code(code), Context(context) {}

  bool Assigned() const { return Code != nullptr; }
  explicit operator bool() const { return Assigned(); }

  R operator()(A... args) const { return Code(Context, std::forward<A>(args)...); }

  friend bool operator==(const TMethod&, const TMethod&) = default;
};

namespace detail {

template <auto F>
struct MethodThunk;

template <class C, class R, class... A, R (C::*F)(A...)>
struct MethodThunk<F> {
  using Class = C;
  using Signature = R(A...);
  static R Call(void* context, A... args) { return (static_cast<C*>(context)->*F)(std::forward<A>(args)...); }
};

template <class C, class R, class... A, R (C::*F)(A...) const>
struct MethodThunk<F> {
  using Class = const C;
  using Signature = R(A...);
  static R Call(void* context, A... args) {
    return (static_cast<const C*>(context)->*F)(std::forward<A>(args)...);
  }
};

template <auto F>
struct FunctionThunk;

template <class R, class... A, R (*F)(A...)>
struct FunctionThunk<F> {
  using Signature = R(A...);
  static R Call(void*, A... args) { return F(std::forward<A>(args)...); }
};

}  // namespace detail

// MakeMethod<&TKelvo::DataReceived>(kelvo): the member function bound to its object.
template <auto F, class C>
TMethod<typename detail::MethodThunk<F>::Signature> MakeMethod(C* object) {
  using Thunk = detail::MethodThunk<F>;
  // Convert to the member's own class first: with multiple inheritance its address may differ.
  auto* self = static_cast<typename Thunk::Class*>(object);
  return {&Thunk::Call, const_cast<void*>(static_cast<const void*>(self))};
}

// MakeFunction<&SendToTerminal>(): a free function as a method reference with an empty context.
template <auto F>
TMethod<typename detail::FunctionThunk<F>::Signature> MakeFunction() {
  using Thunk = detail::FunctionThunk<F>;
  return {&Thunk::Call, nullptr};
}

}  // namespace ulvar
