;Language: Uzbek (1091)
; The Modern UI's texts in the installer's own Uzbek (Latin), for every page it can show.

!insertmacro LANGFILE "Uzbek" = "O'zbekcha" "O'zbekcha"

!ifdef MUI_WELCOMEPAGE
  ${LangFileString} MUI_TEXT_WELCOME_INFO_TITLE "$(^NameDA) o'rnatuvchisiga xush kelibsiz"
  ${LangFileString} MUI_TEXT_WELCOME_INFO_TEXT "Bu dastur kompyuteringizga $(^NameDA)ni o'rnatadi.$\r$\n$\r$\nBoshlashdan oldin $(^NameDA)ni yoping.$\r$\n$\r$\n$_CLICK"
!endif

!ifdef MUI_UNWELCOMEPAGE
  ${LangFileString} MUI_UNTEXT_WELCOME_INFO_TITLE "$(^NameDA)ni o'chirish"
  ${LangFileString} MUI_UNTEXT_WELCOME_INFO_TEXT "Bu dastur $(^NameDA)ni kompyuteringizdan o'chiradi. Sozlamalar va sirlar papkasi qoladi.$\r$\n$\r$\nBoshlashdan oldin $(^NameDA)ni yoping.$\r$\n$\r$\n$_CLICK"
!endif

!ifdef MUI_LICENSEPAGE
  ${LangFileString} MUI_TEXT_LICENSE_TITLE "Litsenziya shartnomasi"
  ${LangFileString} MUI_TEXT_LICENSE_SUBTITLE "$(^NameDA)ni o'rnatishdan oldin litsenziya shartlarini o'qib chiqing."
  ${LangFileString} MUI_INNERTEXT_LICENSE_BOTTOM "Shartlarga rozi bo'lsangiz, «Roziman» tugmasini bosing. $(^NameDA)ni o'rnatish uchun shartlarga rozi bo'lish kerak."
  ${LangFileString} MUI_INNERTEXT_LICENSE_BOTTOM_CHECKBOX "Shartlarga rozi bo'lsangiz, quyidagi belgini qo'ying. $(^NameDA)ni o'rnatish uchun shartlarga rozi bo'lish kerak. $_CLICK"
  ${LangFileString} MUI_INNERTEXT_LICENSE_BOTTOM_RADIOBUTTONS "Shartlarga rozi bo'lsangiz, quyidagi birinchi javobni tanlang. $(^NameDA)ni o'rnatish uchun shartlarga rozi bo'lish kerak. $_CLICK"
!endif

!ifdef MUI_UNLICENSEPAGE
  ${LangFileString} MUI_UNTEXT_LICENSE_TITLE "Litsenziya shartnomasi"
  ${LangFileString} MUI_UNTEXT_LICENSE_SUBTITLE "$(^NameDA)ni o'chirishdan oldin litsenziya shartlarini o'qib chiqing."
  ${LangFileString} MUI_UNINNERTEXT_LICENSE_BOTTOM "Shartlarga rozi bo'lsangiz, «Roziman» tugmasini bosing. $(^NameDA)ni o'chirish uchun shartlarga rozi bo'lish kerak."
  ${LangFileString} MUI_UNINNERTEXT_LICENSE_BOTTOM_CHECKBOX "Shartlarga rozi bo'lsangiz, quyidagi belgini qo'ying. $(^NameDA)ni o'chirish uchun shartlarga rozi bo'lish kerak. $_CLICK"
  ${LangFileString} MUI_UNINNERTEXT_LICENSE_BOTTOM_RADIOBUTTONS "Shartlarga rozi bo'lsangiz, quyidagi birinchi javobni tanlang. $(^NameDA)ni o'chirish uchun shartlarga rozi bo'lish kerak. $_CLICK"
!endif

!ifdef MUI_LICENSEPAGE | MUI_UNLICENSEPAGE
  ${LangFileString} MUI_INNERTEXT_LICENSE_TOP "Matnning qolganini ko'rish uchun Page Down tugmasini bosing."
!endif

!ifdef MUI_COMPONENTSPAGE
  ${LangFileString} MUI_TEXT_COMPONENTS_TITLE "Qismlarni tanlash"
  ${LangFileString} MUI_TEXT_COMPONENTS_SUBTITLE "$(^NameDA)ning qaysi qismlari o'rnatilishini tanlang."
!endif

!ifdef MUI_UNCOMPONENTSPAGE
  ${LangFileString} MUI_UNTEXT_COMPONENTS_TITLE "Qismlarni tanlash"
  ${LangFileString} MUI_UNTEXT_COMPONENTS_SUBTITLE "$(^NameDA)ning qaysi qismlari o'chirilishini tanlang."
!endif

!ifdef MUI_COMPONENTSPAGE | MUI_UNCOMPONENTSPAGE
  ${LangFileString} MUI_INNERTEXT_COMPONENTS_DESCRIPTION_TITLE "Tavsif"
  !ifndef NSIS_CONFIG_COMPONENTPAGE_ALTERNATIVE
    ${LangFileString} MUI_INNERTEXT_COMPONENTS_DESCRIPTION_INFO "Qism tavsifini ko'rish uchun sichqonchani uning ustiga olib boring."
  !else
    ${LangFileString} MUI_INNERTEXT_COMPONENTS_DESCRIPTION_INFO "Qism tavsifini ko'rish uchun uni tanlang."
  !endif
!endif

!ifdef MUI_DIRECTORYPAGE
  ${LangFileString} MUI_TEXT_DIRECTORY_TITLE "O'rnatish papkasi"
  ${LangFileString} MUI_TEXT_DIRECTORY_SUBTITLE "$(^NameDA) qaysi papkaga o'rnatilishini tanlang."
!endif

!ifdef MUI_UNDIRECTORYPAGE
  ${LangFileString} MUI_UNTEXT_DIRECTORY_TITLE "O'chiriladigan papka"
  ${LangFileString} MUI_UNTEXT_DIRECTORY_SUBTITLE "$(^NameDA) qaysi papkadan o'chirilishini tanlang."
!endif

!ifdef MUI_INSTFILESPAGE
  ${LangFileString} MUI_TEXT_INSTALLING_TITLE "O'rnatilmoqda"
  ${LangFileString} MUI_TEXT_INSTALLING_SUBTITLE "$(^NameDA) o'rnatilmoqda, kuting."
  ${LangFileString} MUI_TEXT_FINISH_TITLE "O'rnatish tugadi"
  ${LangFileString} MUI_TEXT_FINISH_SUBTITLE "$(^NameDA) o'rnatildi."
  ${LangFileString} MUI_TEXT_ABORT_TITLE "O'rnatish to'xtatildi"
  ${LangFileString} MUI_TEXT_ABORT_SUBTITLE "$(^NameDA) o'rnatilmadi."
!endif

!ifdef MUI_UNINSTFILESPAGE
  ${LangFileString} MUI_UNTEXT_UNINSTALLING_TITLE "O'chirilmoqda"
  ${LangFileString} MUI_UNTEXT_UNINSTALLING_SUBTITLE "$(^NameDA) o'chirilmoqda, kuting."
  ${LangFileString} MUI_UNTEXT_FINISH_TITLE "O'chirish tugadi"
  ${LangFileString} MUI_UNTEXT_FINISH_SUBTITLE "$(^NameDA) o'chirildi."
  ${LangFileString} MUI_UNTEXT_ABORT_TITLE "O'chirish to'xtatildi"
  ${LangFileString} MUI_UNTEXT_ABORT_SUBTITLE "$(^NameDA) to'liq o'chirilmadi."
!endif

!ifdef MUI_FINISHPAGE
  ${LangFileString} MUI_TEXT_FINISH_INFO_TITLE "$(^NameDA) o'rnatildi"
  ${LangFileString} MUI_TEXT_FINISH_INFO_TEXT "$(^NameDA) kompyuteringizga o'rnatildi. Uni «Start» menyusidan ochish mumkin.$\r$\n$\r$\nO'rnatuvchini yopish uchun «Tayyor» tugmasini bosing."
  ${LangFileString} MUI_TEXT_FINISH_INFO_REBOOT "O'rnatishni tugatish uchun kompyuterni qayta yoqish kerak. Hozir qayta yoqilsinmi?"
!endif

!ifdef MUI_UNFINISHPAGE
  ${LangFileString} MUI_UNTEXT_FINISH_INFO_TITLE "$(^NameDA) o'chirildi"
  ${LangFileString} MUI_UNTEXT_FINISH_INFO_TEXT "$(^NameDA) kompyuteringizdan o'chirildi. Sozlamalar va sirlar papkasi qoldi.$\r$\n$\r$\nYopish uchun «Tayyor» tugmasini bosing."
  ${LangFileString} MUI_UNTEXT_FINISH_INFO_REBOOT "O'chirishni tugatish uchun kompyuterni qayta yoqish kerak. Hozir qayta yoqilsinmi?"
!endif

!ifdef MUI_FINISHPAGE | MUI_UNFINISHPAGE
  ${LangFileString} MUI_TEXT_FINISH_REBOOTNOW "Ha, hozir qayta yoqilsin"
  ${LangFileString} MUI_TEXT_FINISH_REBOOTLATER "Yo'q, keyinroq o'zim qayta yoqaman"
  ${LangFileString} MUI_TEXT_FINISH_RUN "$(^NameDA)ni &ochish"
  ${LangFileString} MUI_TEXT_FINISH_SHOWREADME "&Qo'llanmani ko'rsatish"
  ${LangFileString} MUI_BUTTONTEXT_FINISH "&Tayyor"
!endif

!ifdef MUI_STARTMENUPAGE
  ${LangFileString} MUI_TEXT_STARTMENU_TITLE "«Start» menyusidagi papka"
  ${LangFileString} MUI_TEXT_STARTMENU_SUBTITLE "$(^NameDA) yorliqlari uchun «Start» menyusidagi papkani tanlang."
  ${LangFileString} MUI_INNERTEXT_STARTMENU_TOP "Yorliqlar qo'yiladigan «Start» menyusi papkasini tanlang. Yangi papka nomini ham yozish mumkin."
  ${LangFileString} MUI_INNERTEXT_STARTMENU_CHECKBOX "Yorliq yaratilmasin"
!endif

!ifdef MUI_UNCONFIRMPAGE
  ${LangFileString} MUI_UNTEXT_CONFIRM_TITLE "$(^NameDA)ni o'chirish"
  ${LangFileString} MUI_UNTEXT_CONFIRM_SUBTITLE "$(^NameDA) kompyuteringizdan o'chiriladi. Sozlamalar va sirlar papkasi qoladi."
!endif

!ifdef MUI_ABORTWARNING
  ${LangFileString} MUI_TEXT_ABORTWARNING "$(^Name)ni o'rnatish to'xtatilsinmi?"
!endif

!ifdef MUI_UNABORTWARNING
  ${LangFileString} MUI_UNTEXT_ABORTWARNING "$(^Name)ni o'chirish to'xtatilsinmi?"
!endif

!ifdef MULTIUSER_INSTALLMODEPAGE
  ${LangFileString} MULTIUSER_TEXT_INSTALLMODE_TITLE "Kim uchun o'rnatiladi"
  ${LangFileString} MULTIUSER_TEXT_INSTALLMODE_SUBTITLE "$(^NameDA) kim uchun o'rnatilishini tanlang."
  ${LangFileString} MULTIUSER_INNERTEXT_INSTALLMODE_TOP "$(^NameDA) faqat siz uchunmi yoki kompyuterning hamma foydalanuvchilari uchun o'rnatilsinmi? $(^ClickNext)"
  ${LangFileString} MULTIUSER_INNERTEXT_INSTALLMODE_ALLUSERS "Hamma foydalanuvchilar uchun"
  ${LangFileString} MULTIUSER_INNERTEXT_INSTALLMODE_CURRENTUSER "Faqat men uchun"
!endif
