// browser/mail_list.h: the List-Dir command LM: the directory's files
// addressed to this station.
#pragma once

// Prints the listing header and the line (list_entry) of every directory
// entry whose DESTINATION names MYCALL (mail_is_for_me), newest entry
// first; "No mail for %s\n" when there is none, and
// "Error: MYCALL not set\n" without a valid MYCALL. One call does it all.
void list_mail();
