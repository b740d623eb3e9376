// Instr: one instruction of a compiled program, a trivial 16-byte record of
// an opcode and three operands. Operands are frame slots (variables,
// constants, temporaries), indexes into the program's side tables (arrays,
// calls, loops, messages) or instruction indexes (jump targets); each
// opcode below says which.
//
// Every instruction that can fail has a fast path that decides the common
// case from the slots' kinds and a slow path that takes the generic rules
// of the language (and builds the message when something fails); nothing
// on the fast path builds a message or touches the heap.
#pragma once

#include <cstdint>
#include <type_traits>

namespace varnel {

enum class Op : std::uint8_t {
  // dst = a, read as a variable: a nested source cell or an unreadable
  // source cell fails; with mode kDottedName a missing value reads as the
  // text in slot b (the name a format written where a value is expected).
  Move,
  // dst = a as the operand of an operator: a variable that is not visible
  // on this row reads as the text in slot b (a format name).
  DottedOperand,
  // Arithmetic, comparisons and logic: dst = a (op) b.
  Add,
  Subtract,
  Multiply,
  Divide,
  Power,
  Modulo,
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  And,
  Or,
  // dst = not a; dst = -a.
  Not,
  Negate,
  // Jumps to b when the truth value of a is false.
  JumpIfFalse,
  // A comparison of a and b (mode: the comparison's Op) that jumps to dst
  // when it is false.
  CompareJumpIfFalse,
  Jump,  // to a
  // The variable dst was written: its assigned flag is set and any source
  // cell state it had is dropped.
  Mark,
  // The sum statement: dst is the target variable, a the increment, b the
  // index of the target's running total.
  Sum,
  // Routes the row to the output target a (kDefaultTarget: the default).
  Output,
  // Ends the statements (mode: kEndNone, kEndRow, kEndStop).
  Return,
  // Fails with the program's message a.
  Fail,
  // Arrays: a is the array index, b the slot of the element's position.
  DefineArray,    // array a now has definition b
  ReadElement,    // dst = value of element b of array a
  WriteElement,   // element b of array a = slot dst
  ArrayDim,       // dst = element count of array a
  ArrayVname,     // dst = name of element b of array a
  JumpIfArray,    // jump to b when array a is defined
  // Calls: dst = builtin call a (its arguments are consecutive slots).
  Call,
  // Concatenation chains, into a text accumulator.
  ConcatStart,    // empties accumulator a
  ConcatAppend,   // appends to accumulator dst the texts of the b slots from a on
  ConcatFinish,   // dst = accumulator a
  // Iterative DO loops; a is the loop index.
  LoopStart,      // start of loop a = slot b, as a 64-bit integer
  LoopEnter,      // end of loop a = slot b; jump to dst when end < start
  LoopSet,        // variable dst = loop a's counter (polls for interrupts)
  LoopNext,       // when the counter is not at the end: count up, jump to dst
};

// Return modes.
inline constexpr std::uint8_t kEndNone = 0;
inline constexpr std::uint8_t kEndRow = 1;
inline constexpr std::uint8_t kEndStop = 2;
// Move mode.
inline constexpr std::uint8_t kDottedName = 1;
inline constexpr std::uint32_t kDefaultTarget = 0xFFFFFFFFu;

struct Instr {
  Op op;
  std::uint8_t mode = 0;
  std::uint16_t unused = 0;
  std::uint32_t dst = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};
static_assert(std::is_trivially_copyable_v<Instr>, "Instr must be trivially copyable");
static_assert(sizeof(Instr) == 16, "Instr must stay 16 bytes");

}  // namespace varnel
