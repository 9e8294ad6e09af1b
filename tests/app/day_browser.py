#!/usr/bin/python3
"""The technician's browser steps of test_technician_day, against a running board.

  day_browser.py BASE_URL

Headless Chromium (Debian's chromium and chromedriver) through Selenium, with a profile of
its own that is removed at the end: sets a password and logs in, finds station 2013's
user greeting 1 on its page, uploads 12.wav (mu-law) as system greeting 12 of type 2 and
finds it on the list. Each step that fails prints its name and ends the run with exit
code 1; the last line of a good run is "browser: done".
"""
import shutil
import struct
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

PASSWORD = "tech-day"


def main(base):
    profile = tempfile.mkdtemp(prefix="nolb-day-")
    opts = Options()
    for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile, "--window-size=1100,800"):
        opts.add_argument(a)
    opts.binary_location = "/usr/bin/chromium"
    drv = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    drv.set_page_load_timeout(30)
    wait = WebDriverWait(drv, 20)
    step = "start"

    def title_is(t):
        wait.until(EC.title_is(t))
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete"
                   and d.find_elements(By.TAG_NAME, "h1"))

    def page(name, title):
        drv.get(base + "/" + name)
        title_is(title)

    def click_and_wait(element):
        old = drv.find_element(By.TAG_NAME, "html")
        element.click()
        wait.until(EC.staleness_of(old))

    def present(how, what):
        # The new page may still be loading once the old one has gone.
        return wait.until(EC.presence_of_element_located((how, what)))

    try:
        step = "set a password"
        page("pwchange.htm", "Password")
        drv.find_element(By.ID, "newpw").send_keys(PASSWORD)
        drv.find_element(By.ID, "newpw2").send_keys(PASSWORD)
        click_and_wait(drv.find_element(By.ID, "setpw"))
        title_is("Log in")

        step = "log in"
        present(By.ID, "password").send_keys(PASSWORD)
        click_and_wait(drv.find_element(By.ID, "login"))
        title_is("Board status")

        step = "station 2013's user greetings"
        page("ug_down.htm", "User greetings")
        click_and_wait(drv.find_element(By.ID, "uglist"))
        field = present(By.NAME, "UGNUM")
        old = drv.find_element(By.TAG_NAME, "html")
        field.send_keys("2013" + Keys.ENTER)
        wait.until(EC.staleness_of(old))
        present(By.NAME, "INDUG_LIST1")
        links = [e.text for e in drv.find_elements(By.TAG_NAME, "a")]
        assert links == ["2013_1.wav"], links

        step = "upload 12.wav as a system greeting"
        page("sg_ind_up.htm", "Upload one system greeting")
        wav = profile + "/12.wav"
        voice = b"\xff" * 3000  # mu-law silence
        fmt = struct.pack("<4sIHHIIHHH", b"fmt ", 18, 7, 1, 8000, 8000, 1, 8, 0)
        body = b"WAVE" + fmt + b"data" + struct.pack("<I", len(voice)) + voice
        with open(wav, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        Select(drv.find_element(By.NAME, "VSFPT_UPLOAD")).select_by_value("42")
        drv.find_element(By.ID, "uploadfile").send_keys(wav)
        click_and_wait(drv.find_element(By.CSS_SELECTOR, "input[type=submit]"))
        title_is("Upload done")

        step = "the uploaded greeting on the list"
        page("sg_down.htm", "System greetings")
        click_and_wait(drv.find_element(By.ID, "sglist"))
        assert present(By.CSS_SELECTOR, "a[href='2_12.wav']").text == "12.wav"
        print("browser: done")
        return 0
    except (AssertionError, WebDriverException, RuntimeError) as e:
        print("browser: step '%s' failed: %s %r" % (step, type(e).__name__, e))
        try:
            print("at %s, title %r" % (drv.current_url, drv.title))
            print(drv.page_source[:2000])
        except WebDriverException:
            pass
        return 1
    finally:
        drv.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
