// The git host passes libgit2's failures on as text with the error code's name and number
// appended; opening a folder that holds no repository fails with the not-found code.
const NOT_FOUND = /; code=NotFound \(-3\)/;

export function isNoRepositoryError(error: string): boolean {
  return NOT_FOUND.test(error);
}
