// The capitalisation both programs give a typed title or description.
#pragma once

// In place: the first character and every character right after a blank become upper case
// when they are letters a to z; nothing is turned to lower case ("x-wing game" becomes
// "X-wing Game").
void proper_name(char* text);
