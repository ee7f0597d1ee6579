#pragma once

// What a Yes/No question answers, as the old system's message boxes did.
inline constexpr int AnswerYes = 6;
inline constexpr int AnswerNo = 7;
