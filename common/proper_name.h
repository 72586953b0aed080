// The capitalisation both programs give a typed title, description, name or search text.
#pragma once

// In place: the first character and every character right after a blank become upper case
// when they are letters a to z; nothing is turned to lower case ("x-wing game" becomes
// "X-wing Game").
void proper_name(char* text);

// In place: every letter a to z becomes upper case, as DOS's toupper does (other bytes,
// code page 437's letters among them, stay as they are).
void upper_case(char* text);
